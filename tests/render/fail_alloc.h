#pragma once
// Makes the n-th allocation from now (0 = the next one) throw std::bad_alloc;
// -1 switches it off.
namespace rendertest {
void fail_allocation_after(long n);
}
