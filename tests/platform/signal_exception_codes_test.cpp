/*
 * Runs each row of a signal number and its si_code through exception_code_for_signal and compares
 * the 32-bit exception code that comes back. The parameterized test makes every row a test of its
 * own, so one wrong mapping does not hide the others.
 */
#include "platform/linux/signal_exception_codes.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct CodeCase {
    int signo, code;
    uint32_t expected;
};
class SignalCodes : public ::testing::TestWithParam<CodeCase> {};
TEST_P(SignalCodes, StandForTheExceptionCode) {
    EXPECT_EQ(platform::exception_code_for_signal(GetParam().signo, GetParam().code), GetParam().expected);
}
// The signal alone does not decide the result: SIGBUS gives 0xC0000006 with BUS_ADRERR but
// 0x80000002 with BUS_ADRALN, while both SIGSEGV rows share one code.
INSTANTIATE_TEST_SUITE_P(Signals, SignalCodes,
                         ::testing::Values(CodeCase{SIGSEGV, SEGV_MAPERR, 0xC0000005u},
                                           CodeCase{SIGSEGV, SEGV_ACCERR, 0xC0000005u},
                                           CodeCase{SIGBUS, BUS_ADRERR, 0xC0000006u},
                                           CodeCase{SIGBUS, BUS_ADRALN, 0x80000002u},
                                           CodeCase{SIGILL, ILL_ILLOPC, 0xC000001Du},
                                           CodeCase{SIGFPE, FPE_INTDIV, 0xC0000094u},
                                           CodeCase{SIGFPE, FPE_INTOVF, 0xC0000095u},
                                           CodeCase{SIGFPE, FPE_FLTINV, 0xC0000090u}));

}  // namespace
