/* Runs a piece of a test in a child process, so that a crash there is an
 * outcome to look at rather than the end of the test program. */
#ifndef TESTS_BOUNDARY_CHILD_PROCESS_H
#define TESTS_BOUNDARY_CHILD_PROCESS_H

#include <functional>
#include <string>

struct child_result {
	bool exited; /* by exit, with status */
	int status;  /* exit status, or the signal that ended it */
	std::string stderr_text;
};

/* body runs in the child with its standard error captured; the child
 * exits with body's result. */
child_result run_in_child(const std::function<int()> &body);

#endif /* TESTS_BOUNDARY_CHILD_PROCESS_H */
