#include "platform/standard_streams.h"

#include <windows.h>

#include <climits>

namespace platform {

std::string read_standard_input() {
    std::string text;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return text;
    char chunk[4096];
    for (;;) {
        DWORD n = 0;
        // The end of a pipe shows as a broken pipe, the end of a file as no bytes.
        if (!ReadFile(input, chunk, sizeof chunk, &n, nullptr) || n == 0) break;
        text.append(chunk, n);
    }
    return text;
}

void write_standard_error(const char* data, std::size_t length) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    while (length > 0) {
        const DWORD part = length > DWORD(INT_MAX) ? DWORD(INT_MAX) : static_cast<DWORD>(length);
        DWORD n = 0;
        if (!WriteFile(error, data, part, &n, nullptr) || n == 0) return;
        data += n;
        length -= n;
    }
}

}  // namespace platform
