/* The functions both sides compile; see diff_functions.c. */
#ifndef DIFF_FUNCTIONS_H
#define DIFF_FUNCTIONS_H
#ifdef __cplusplus
extern "C" {
#endif

/* With natural alignment the fields lie at offsets 0, 1, 2, 4 and 8, and a record takes 12 bytes:
   two bytes of padding follow signed_half. Both compilers must agree on this, since records are
   read from guest memory. */
struct diff_record {
    unsigned char byte_value;
    signed char signed_byte;
    unsigned short half_value;
    short signed_half;
    int word_value;
};

int int_mix(int a, int b, int c);
unsigned unsigned_mix(unsigned a, unsigned b);
long long long_mix(long long a, long long b);
float float_mix(float a, float b);
double double_mix(double a, double b);
int float_to_int(float a);
double int_to_double(int a, unsigned b);
int record_sum(const struct diff_record* r, int count);
int record_fill(struct diff_record* r, int seed);
unsigned checksum(const unsigned* words, int count);
int switch_table(int which);

#ifdef __cplusplus
}
#endif
#endif
