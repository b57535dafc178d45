#include "interrupt.h"

#include <signal.h>

#include <csignal>

namespace sim
{

namespace
{

volatile sig_atomic_t pending = 0;

void on_interrupt(int)
{
	pending = 1;
}

} /* namespace */

void catch_interrupts()
{
	struct sigaction sa = {};
	sa.sa_handler = on_interrupt;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0; /* no SA_RESTART: a waiting read or sleep returns */
	sigaction(SIGINT, &sa, nullptr);
}

bool interrupted()
{
	if (!pending)
		return false;
	pending = 0;
	return true;
}

void forget_interrupt()
{
	pending = 0;
}

} /* namespace sim */
