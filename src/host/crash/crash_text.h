#pragma once
// Building the crash report text without allocating, so that it can be done
// inside a fatal-signal handler. Lines end in CR LF.
#include <cstddef>
#include <cstdint>

namespace qova::kelvane {

// A fixed buffer that appends and silently stops at its end.
class CrashTextBuffer {
public:
    CrashTextBuffer(char* storage, std::size_t capacity) : data_(storage), capacity_(capacity) { clear(); }
    void clear() {
        size_ = 0;
        data_[0] = '\0';
    }
    void append(const char* text);
    void append(const char* text, std::size_t n);
    void append_unsigned(uint64_t value, int min_digits);
    void append_hex(uint64_t value, int width);  // upper-case, zero-padded, no prefix
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// A UTC instant broken down without the C library's (not signal-safe) gmtime.
struct CrashTime {
    uint32_t year, month, day, hour, minute, second, millisecond;
};
CrashTime crash_time_from_unix_ms(int64_t unix_ms);
CrashTime crash_time_now();

// "0x" and `width` upper-case hexadecimal digits.
void append_exception_code(CrashTextBuffer& out, uint64_t value, int width);

// The whole report for a failure text (which ends in CR LF).
void build_crash_report(CrashTextBuffer& out, const char* version, const char* digest, const CrashTime& when,
                        const char* failure_text);

// "crash-YYYYMMDD-HHMMSS-mmm-<pid>.txt"
void build_crash_file_name(CrashTextBuffer& out, const CrashTime& when, uint64_t pid);

}  // namespace qova::kelvane
