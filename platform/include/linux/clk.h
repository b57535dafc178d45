/* Clocks. */
#ifndef PLATFORM_LINUX_CLK_H
#define PLATFORM_LINUX_CLK_H

#include "linux/err.h"

#ifdef __cplusplus
extern "C" {
#endif

struct device;
struct clk;

/* The named clock, or an error pointer (see IS_ERR).  Clocks are the
 * machine's: dev may be null. */
struct clk *clk_get(struct device *dev, const char *id);
int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
unsigned long clk_get_rate(struct clk *clk);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_LINUX_CLK_H */
