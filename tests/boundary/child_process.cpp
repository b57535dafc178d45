/*
 * Forks, runs the body in the child with standard error sent into a pipe, and has the parent drain
 * that pipe before it reaps the child.
 */
#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

child_result run_in_child(const std::function<int()> &body)
{
	child_result r = { false, -1, std::string() };
	int pipefd[2];
	if (pipe(pipefd) != 0)
		return r;
	// Flushed before the fork, or output still buffered would be written by both processes.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid < 0) {
		close(pipefd[0]);
		close(pipefd[1]);
		return r;
	}
	if (pid == 0) {
		close(pipefd[0]);
		dup2(pipefd[1], STDERR_FILENO);
		close(pipefd[1]);
		int status = body();
		fflush(nullptr);
		_exit(status);
	}
	// While the parent holds a write end, read never reports end of file.
	close(pipefd[1]);
	char buf[4096];
	for (;;) {
		ssize_t n = read(pipefd[0], buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		r.stderr_text.append(buf, (size_t)n);
	}
	close(pipefd[0]);
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	if (WIFEXITED(status)) {
		r.exited = true;
		r.status = WEXITSTATUS(status);
	} else if (WIFSIGNALED(status)) {
		r.status = WTERMSIG(status);
	}
	return r;
}
