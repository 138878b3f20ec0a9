/* SPDX-License-Identifier: Apache-2.0 */
/* Drives one block through its C entry routine with inputs read from stdin and prints its
 * outputs, every value as the hexadecimal bits of its REAL or DINT, one cycle per line:
 *
 *     python_c_driver BLOCK CYCLE_US < inputs
 *
 * The first line holds the parameters, every further line the process inputs of one cycle (see
 * each block below). The Python tests run the same blocks from Python and compare the bits. */
#include <stdio.h>
#include <string.h>

#include <zelvo/host_runtime.h>
#include <zelvo/zelvo.h>

static float bits_to_real(unsigned long bits) {
    float f;
    ZelvoUDINT u = (ZelvoUDINT)bits;
    memcpy(&f, &u, sizeof f);
    return f;
}

static unsigned long real_bits(float f) {
    ZelvoUDINT u;
    memcpy(&u, &f, sizeof u);
    return (unsigned long)u;
}

static int read_reals(float* values, int count) {
    int i;
    for (i = 0; i < count; ++i) {
        unsigned long bits;
        if (scanf("%lx", &bits) != 1) {
            return 0;
        }
        values[i] = bits_to_real(bits);
    }
    return 1;
}

static void print_status(ZelvoDINT status) {
    printf(" %08lx\n", (unsigned long)(ZelvoUDINT)status);
}

int main(int argc, char** argv) {
    float p[8];
    float in[2];
    unsigned long cycle_us;
    if (argc != 3 || sscanf(argv[2], "%lu", &cycle_us) != 1) {
        fprintf(stderr, "usage: python_c_driver PID|PT2|Limiter|PWM|TimeDelay CYCLE_US\n");
        return 2;
    }
    ZelvoHostSetCycleTime((ZelvoUDINT)cycle_us);
    if (strcmp(argv[1], "PID") == 0) {
        /* parameters: Gain IntegrationTime DerivativeTime FilterTime MinOut MaxOut;
         * each cycle: SetValue ActValue; prints Out IntegrationPart DerivativePart StatusID */
        static struct ZelvoPID b;
        if (!read_reals(p, 6)) {
            return 1;
        }
        b.PIDParameters.Gain = p[0];
        b.PIDParameters.IntegrationTime = p[1];
        b.PIDParameters.DerivativeTime = p[2];
        b.PIDParameters.FilterTime = p[3];
        b.MinOut = p[4];
        b.MaxOut = p[5];
        b.Enable = ZELVO_TRUE;
        while (read_reals(in, 2)) {
            b.SetValue = in[0];
            b.ActValue = in[1];
            ZelvoPID(&b);
            printf("%08lx %08lx %08lx", real_bits(b.Out), real_bits(b.IntegrationPart),
                   real_bits(b.DerivativePart));
            print_status(b.StatusID);
        }
    } else if (strcmp(argv[1], "PT2") == 0) {
        /* parameters: Gain TimeConstant1 TimeConstant2; each cycle: In; prints Out StatusID */
        static struct ZelvoPT2 b;
        if (!read_reals(p, 3)) {
            return 1;
        }
        b.Gain = p[0];
        b.TimeConstant1 = p[1];
        b.TimeConstant2 = p[2];
        b.Enable = ZELVO_TRUE;
        while (read_reals(in, 1)) {
            b.In = in[0];
            ZelvoPT2(&b);
            printf("%08lx", real_bits(b.Out));
            print_status(b.StatusID);
        }
    } else if (strcmp(argv[1], "Limiter") == 0) {
        /* parameters: LowerLimit UpperLimit MaxRiseRate MaxFallRate; each cycle: In */
        static struct ZelvoLimiter b;
        if (!read_reals(p, 4)) {
            return 1;
        }
        b.LowerLimit = p[0];
        b.UpperLimit = p[1];
        b.MaxRiseRate = p[2];
        b.MaxFallRate = p[3];
        b.Enable = ZELVO_TRUE;
        while (read_reals(in, 1)) {
            b.In = in[0];
            ZelvoLimiter(&b);
            printf("%08lx", real_bits(b.Out));
            print_status(b.StatusID);
        }
    } else if (strcmp(argv[1], "PWM") == 0) {
        /* parameters: Period MinPulseWidth; each cycle: DutyCycle; prints Out (0/1) StatusID */
        static struct ZelvoPWM b;
        if (!read_reals(p, 2)) {
            return 1;
        }
        b.Period = p[0];
        b.MinPulseWidth = p[1];
        b.Mode = ZelvoPWM_PulseInMiddle;
        b.Enable = ZELVO_TRUE;
        while (read_reals(in, 1)) {
            b.DutyCycle = in[0];
            ZelvoPWM(&b);
            printf("%08x", (unsigned)b.Out);
            print_status(b.StatusID);
        }
    } else if (strcmp(argv[1], "TimeDelay") == 0) {
        /* parameters: DelayTime InitialOut; each cycle: In; prints Out StatusID */
        static struct ZelvoTimeDelay b;
        if (!read_reals(p, 2)) {
            return 1;
        }
        b.DelayTime = p[0];
        b.InitialOut = p[1];
        b.Enable = ZELVO_TRUE;
        while (read_reals(in, 1)) {
            b.In = in[0];
            ZelvoTimeDelay(&b);
            printf("%08lx", real_bits(b.Out));
            print_status(b.StatusID);
        }
        b.Enable = ZELVO_FALSE;
        ZelvoTimeDelay(&b);
    } else {
        fprintf(stderr, "python_c_driver: unknown block %s\n", argv[1]);
        return 2;
    }
    return 0;
}
