/*
 * Checks the crash report's text building on its own, without a crash: splitting a time into UTC
 * fields, the report layout, the file name, the hexadecimal codes and the limit of the buffer. The
 * cases write through a CrashTextBuffer into a local array and compare the result with exact text.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/crash/crash_text.h"

namespace {

using namespace qova::kelvane;

TEST(CrashText, UtcBreakdownWithoutTheCLibrary) {
    CrashTime t = crash_time_from_unix_ms(1797230529123);
    EXPECT_EQ(t.year, 2026u);
    EXPECT_EQ(t.month, 12u);
    EXPECT_EQ(t.day, 14u);
    EXPECT_EQ(t.hour, 6u);
    EXPECT_EQ(t.minute, 42u);
    EXPECT_EQ(t.second, 9u);
    EXPECT_EQ(t.millisecond, 123u);
    // The last millisecond of a leap day. The year 2000 divides by 100 but also by 400, so it does
    // have a 29 February.
    CrashTime leap = crash_time_from_unix_ms(951868799999);  // 2000-02-29T23:59:59.999Z
    EXPECT_EQ(leap.month, 2u);
    EXPECT_EQ(leap.day, 29u);
    EXPECT_EQ(leap.millisecond, 999u);
    CrashTime epoch = crash_time_from_unix_ms(0);
    EXPECT_EQ(epoch.year, 1970u);
    EXPECT_EQ(epoch.day, 1u);
}

TEST(CrashText, ReportLayoutIsByteExact) {
    char storage[4096];
    CrashTextBuffer out(storage, sizeof storage);
    build_crash_report(out, "0.2.0-beta.1", "ABCDEF", crash_time_from_unix_ms(1797230529123),
                       "Failure: C++ terminate\r\nGuest function at fault: unknown\r\n");
    EXPECT_EQ(std::string(out.data(), out.size()),
              "KELVANE RECOMPILED CRASH REPORT v3\r\n"
              "Version: 0.2.0-beta.1\r\n"
              "Executable SHA256: ABCDEF\r\n"
              "UTC: 2026-12-14T06:42:09.123Z\r\n"
              "Failure: C++ terminate\r\n"
              "Guest function at fault: unknown\r\n"
              "\r\n\r\n"
              "Paste this report and what you were doing into the bug report.\r\n");
}

TEST(CrashText, FileNameAndCodes) {
    char storage[256];
    CrashTextBuffer out(storage, sizeof storage);
    build_crash_file_name(out, crash_time_from_unix_ms(1797230529123), 4242);
    EXPECT_STREQ(out.data(), "crash-20261214-064209-123-4242.txt");
    out.clear();
    append_exception_code(out, 0x80001234u, 8);
    EXPECT_STREQ(out.data(), "0x80001234");
    out.clear();
    // The last argument is the number of digits, so 0x1F is filled up with zeros to 0x0000001F.
    append_exception_code(out, 0x1Fu, 8);
    EXPECT_STREQ(out.data(), "0x0000001F");
}

TEST(CrashText, BufferStopsAtItsEnd) {
    char storage[8];
    CrashTextBuffer out(storage, sizeof storage);
    out.append("0123456789");
    // Eight bytes hold seven characters and the closing null; the rest of the text is dropped.
    EXPECT_EQ(out.size(), 7u);
    EXPECT_STREQ(out.data(), "0123456");
}

}  // namespace
