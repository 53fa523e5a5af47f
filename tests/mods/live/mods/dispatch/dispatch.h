/* A small step machine, as a modder might write one: a program of steps,
   each an operation and a value, run on an accumulator. */
#ifndef DISPATCH_H
#define DISPATCH_H

struct dispatch_step {
    int op;
    int value;
};

#ifdef __cplusplus
extern "C" {
#endif

/* One step on `acc` through a dense switch; an unknown op negates it. */
int dispatch_apply(int acc, const struct dispatch_step* step);

/* Runs `count` steps from 1; the step's kind (op & 3) picks its handler
   through a table of labels, and kind 3 hands dispatch_apply the step with
   op >> 2 as its op. */
int dispatch_run(const struct dispatch_step* steps, int count);

/* The test cartridge's triangle colour, 0xRRGGBB00, as colour.c makes it. */
unsigned triangle_colour(void);

#ifdef __cplusplus
}
#endif

#endif
