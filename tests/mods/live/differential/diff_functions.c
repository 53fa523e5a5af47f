/* Functions compiled twice: for the host into the test, and for the console
   (clang, MIPS II) into an image the live interpreter runs. Both must give
   the same results for the same inputs. Only types of the same size on both
   sides (int is 32 bits, long long 64). */
#include "diff_functions.h"

/* Sums and products wrap: they are taken as unsigned, as C defines that. */
int int_mix(int a, int b, int c) {
    unsigned r = (unsigned)a * (unsigned)b - (unsigned)(c >> 3) + (unsigned)(a ^ c);
    if (b != 0) r += (unsigned)(a / b) + (unsigned)(a % b);
    if (a < c) r -= 17;
    return (int)(r + ((unsigned)c >> 5));
}

unsigned unsigned_mix(unsigned a, unsigned b) {
    unsigned r = a * 2654435761u + (b << 7) - (a >> 13);
    if (b != 0) r ^= a / b;
    return r + (a < b);
}

long long long_mix(long long a, long long b) {
    unsigned long long r = (unsigned long long)a * (unsigned long long)b + (unsigned long long)(a >> 7) -
                           ((unsigned long long)b << 3);
    unsigned long long u = (unsigned long long)a >> 9;
    return (long long)(r ^ u ^ (a < b ? 1u : 0u));
}

float float_mix(float a, float b) {
    float r = a * b + a / (b * b + 1.0f) - (a < b ? a : b);
    return r + (float)(int)(a * 0.5f);
}

double double_mix(double a, double b) {
    double r = a * b - a / (b * b + 1.0) + __builtin_sqrt(a * a + b * b);
    return r + (double)(long long)0 + (double)(int)(b * 0.25);
}

int float_to_int(float a) { return (int)a; }

double int_to_double(int a, unsigned b) { return (double)a * 0.5 + (double)b; }

/* Sums bytes, halfwords and words of a record in guest memory. */
__attribute__((noinline)) int record_sum(const struct diff_record* r, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        sum = (int)((unsigned)sum + r[i].byte_value + (unsigned)r[i].signed_byte + r[i].half_value +
                    (unsigned)r[i].signed_half);
        sum ^= r[i].word_value;
    }
    return sum;
}

/* Writes through every width, then a call to another function. */
int record_fill(struct diff_record* r, int seed) {
    r->byte_value = (unsigned char)(seed * 3);
    r->signed_byte = (signed char)(seed - 100);
    r->half_value = (unsigned short)(seed * 1000);
    r->signed_half = (short)(-seed * 77);
    r->word_value = (int)((unsigned)seed * 123456789u);
    return record_sum(r, 1);
}

/* A checksum over a block of words (the benchmark's subject). */
unsigned checksum(const unsigned* words, int count) {
    unsigned a = 1, b = 0;
    for (int i = 0; i < count; ++i) {
        a = (a + words[i]) * 31u;
        b ^= a + (b << 5) + (b >> 2);
    }
    return a ^ b;
}

int switch_table(int which) {
    switch (which) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 37;
    case 3: return 41;
    case 4: return 59;
    case 5: return 67;
    case 6: return 73;
    default: return -1;
    }
}
