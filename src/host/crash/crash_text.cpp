/*
 * Formats the crash report and its file name into storage the caller provides. A millisecond count
 * becomes a CrashTime through integer arithmetic alone, and the two builders write its fields as
 * zero-padded numbers. All output passes through the length-taking append, the one place that
 * enforces the capacity, so an oversized report loses its tail but stays terminated. Each builder
 * clears the buffer first, so one buffer can serve several texts in turn.
 */
#include "host/crash/crash_text.h"

#include <cstring>

#include "platform/wall_clock.h"

namespace qova::kelvane {

void CrashTextBuffer::append(const char* text) { append(text, std::strlen(text)); }

void CrashTextBuffer::append(const char* text, std::size_t n) {
    // One byte stays reserved for the terminator: with capacity 8 and size 5 there is room for 2
    // characters. The capacity must be at least 1, since the subtraction is unsigned.
    std::size_t room = capacity_ - 1 - size_;
    if (n > room) n = room;
    std::memcpy(data_ + size_, text, n);
    size_ += n;
    data_[size_] = '\0';
}

// Digits come out lowest first and are reversed into out. The do-while makes 0 print one digit; 7
// with min_digits 3 gives "007". Padding stops at 20, the digit count of the largest uint64_t, so
// both arrays suffice.
void CrashTextBuffer::append_unsigned(uint64_t value, int min_digits) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < min_digits && n < 20) digits[n++] = '0';
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    append(out, static_cast<std::size_t>(n));
}

void CrashTextBuffer::append_hex(uint64_t value, int width) {
    char digits[24];
    int n = 0;
    // width is a minimum, not a limit: 0x5 with width 4 gives 0005, while 0x12345 keeps its five
    // digits.
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < width && n < 16) digits[n++] = '0';
    char out[24];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    append(out, static_cast<std::size_t>(n));
}

CrashTime crash_time_from_unix_ms(int64_t unix_ms) {
    int64_t seconds = unix_ms / 1000;
    int64_t ms = unix_ms % 1000;
    // C++ division truncates toward zero, so times before 1970 need a borrow: -1 ms becomes second
    // -1 with 999 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    // Years here start in March, which puts the leap day last. For day 0 of 1970, days is 719468,
    // era 4, doe 135080, yoe 369 and doy 306; then mp is 10, giving d 1, m 1 and y 1970.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1.
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {static_cast<uint32_t>(y), static_cast<uint32_t>(m), static_cast<uint32_t>(d),
            static_cast<uint32_t>(rest / 3600), static_cast<uint32_t>(rest / 60 % 60),
            static_cast<uint32_t>(rest % 60), static_cast<uint32_t>(ms)};
}

CrashTime crash_time_now() {
    return crash_time_from_unix_ms(platform::wall_clock_unix_ms());
}

void append_exception_code(CrashTextBuffer& out, uint64_t value, int width) {
    out.append("0x");
    out.append_hex(value, width);
}

void build_crash_report(CrashTextBuffer& out, const char* version, const char* digest, const CrashTime& t,
                        const char* failure_text) {
    out.clear();
    out.append("KELVANE RECOMPILED CRASH REPORT v3\r\n");
    out.append("Version: ");
    out.append(version);
    out.append("\r\nExecutable SHA256: ");
    out.append(digest);
    out.append("\r\nUTC: ");
    out.append_unsigned(t.year, 4);
    out.append("-");
    out.append_unsigned(t.month, 2);
    out.append("-");
    out.append_unsigned(t.day, 2);
    out.append("T");
    out.append_unsigned(t.hour, 2);
    out.append(":");
    out.append_unsigned(t.minute, 2);
    out.append(":");
    out.append_unsigned(t.second, 2);
    out.append(".");
    out.append_unsigned(t.millisecond, 3);
    out.append("Z\r\n");
    out.append(failure_text);
    out.append("\r\n\r\nPaste this report and what you were doing into the bug report.\r\n");
}

void build_crash_file_name(CrashTextBuffer& out, const CrashTime& t, uint64_t pid) {
    out.clear();
    out.append("crash-");
    out.append_unsigned(t.year, 4);
    out.append_unsigned(t.month, 2);
    out.append_unsigned(t.day, 2);
    out.append("-");
    out.append_unsigned(t.hour, 2);
    out.append_unsigned(t.minute, 2);
    out.append_unsigned(t.second, 2);
    out.append("-");
    out.append_unsigned(t.millisecond, 3);
    out.append("-");
    out.append_unsigned(pid, 1);
    out.append(".txt");
}

}  // namespace qova::kelvane
