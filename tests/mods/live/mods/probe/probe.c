// A test mod built by tools/mods/build-mod.py: small functions the live
// recompiler runs from mod memory, each showing one way mod code reaches
// something (its own functions, its data, an import, its event, a pointer,
// and the hooks of the game function it replaces).
extern int host_triple(int x);              // an import served by the host
extern int recomphook_get_return_s32(void);  // the base program's return-value export
extern void value_reported(int value);       // this mod's event

int total = 40;
int hook_entries;
int hook_return_seen;
const int primes[4] = {3, 5, 7, 11};

int add(int a, int b) { return a + b; }
__attribute__((noinline)) int twice(int x) { return x * 2; }
int twice_plus_one(int x) { return twice(x) + 1; }
int triple_plus_one(int x) { return host_triple(x) + 1; }
void report(int x) { value_reported(x + 1); }
int add_to_total(int x) {
    total += x;
    return total;
}
int prime(int i) { return primes[i & 3]; }
int call_through(int (*f)(int), int x) { return f(x) + 1000; }
int times_five(int x);
// Whole-word addresses in the constants, relocated when the mod is placed.
int (*const operations[2])(int) = {twice, times_five};
int apply(int which, int x) { return operations[which & 1](x) + 1; }

// Replaces the game function; the hooks on it run around its body.
int times_five(int x) { return x * 5; }
void on_entry(void) { hook_entries++; }
void on_return(void) { hook_return_seen = recomphook_get_return_s32(); }
int entries(void) { return hook_entries; }
int return_seen(void) { return hook_return_seen; }
