/*
 * The calls that start a program: one started with an environment that
 * no longer names the machine (env -i, a sanitised environment) runs
 * outside it, and is told so on standard error, as the launcher tells of
 * a static program.  Nothing else changes: the system starts it.
 */
#include <alloca.h>
#include <cstdarg>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

#include "client.h"
#include "machine_paths.h"
#include "preload_env.h"
#include "real_libc.h"

using namespace preload;

namespace
{

// Both parts are needed: the variable that names the machine and an LD_PRELOAD that carries the
// library. A null envp or an empty one has neither and gives false.
bool names_machine(char *const envp[])
{
	bool machine = false, library = false;
	for (char *const *e = envp; e && *e; e++) {
		// sizeof counts the literal's terminating null, which makes up for the "=": a name of 3
		// letters has sizeof 4, so 4 characters are compared and a longer name with the same
		// beginning does not match. The 11 below likewise covers "LD_PRELOAD=" with its "=".
		if (!strncmp(*e, MACHINE_ENV "=", sizeof(MACHINE_ENV)))
			machine = true;
		else if (!strncmp(*e, "LD_PRELOAD=", 11) &&
			 (strstr(*e, PRELOAD_LIBRARY_NAME) ||
			  strstr(*e, "/preload-")))
			library = true;
	}
	return machine && library;
}

/* Allocates nothing: a vfork child calls it. */
void warn_if_leaving(const char *program, char *const envp[])
{
	// A process that has no machine table itself has nothing to lose, so it starts programs
	// silently.
	if (!client::table() || names_machine(envp))
		return;
	const char *parts[] = { "media_process: warning: ", program,
				" is started without the machine in its "
				"environment: its calls do not reach the "
				"module\n" };
	// Written piece by piece with write, which needs no buffer or stdio lock. A failed write drops
	// the rest of the warning, and the start goes ahead regardless.
	for (const char *p : parts)
		if (write(STDERR_FILENO, p, strlen(p)) < 0)
			return;
}

/* The arguments of an execl form, on the stack, null-terminated. */
#define COLLECT_ARGS(first, ap, argv, envp_out)                                \
	do {                                                                   \
		va_list count;                                                 \
		va_copy(count, ap);                                            \
		size_t n = 1;                                                  \
		while (va_arg(count, char *))                                  \
			n++;                                                   \
		va_end(count);                                                 \
		argv = static_cast<char **>(alloca((n + 1) * sizeof(char *))); \
		argv[0] = const_cast<char *>(first);                           \
		for (size_t i = 1; i <= n; i++)                                \
			argv[i] = i < n ? va_arg(ap, char *) : nullptr;        \
		if (envp_out)                                                  \
			*(envp_out) = va_arg(ap, char *const *);               \
	} while (0)

} /* namespace */

extern "C" {

PUBLIC int execve(const char *path, char *const argv[],
		  char *const envp[]) noexcept
{
	// The warning has to come first, since a successful exec does not return. It is therefore
	// printed even when the exec then fails.
	warn_if_leaving(path, envp);
	return REAL(execve)(path, argv, envp);
}

PUBLIC int execvpe(const char *file, char *const argv[],
		   char *const envp[]) noexcept
{
	warn_if_leaving(file, envp);
	return REAL(execvpe)(file, argv, envp);
}

PUBLIC int execv(const char *path, char *const argv[]) noexcept
{
	warn_if_leaving(path, environ);
	// The real execve is called, not the wrapper above, which would warn a second time. Passing
	// environ means a variable the program has unset since it started counts as gone.
	return REAL(execve)(path, argv, environ);
}

PUBLIC int execvp(const char *file, char *const argv[]) noexcept
{
	warn_if_leaving(file, environ);
	return REAL(execvpe)(file, argv, environ);
}

PUBLIC int execl(const char *path, const char *arg, ...) noexcept
{
	va_list ap;
	va_start(ap, arg);
	char **argv;
	char *const **no_env = nullptr;
	// For the call execl(path, "ls", "-l", NULL), n is 2 and argv gets 3 slots: "ls", "-l" and
	// null. The alloca memory belongs to this function's frame, so it is still valid during the
	// call below.
	COLLECT_ARGS(arg, ap, argv, no_env);
	va_end(ap);
	// The check of the environment is left to execv.
	return execv(path, argv);
}

PUBLIC int execlp(const char *file, const char *arg, ...) noexcept
{
	va_list ap;
	va_start(ap, arg);
	char **argv;
	char *const **no_env = nullptr;
	COLLECT_ARGS(arg, ap, argv, no_env);
	va_end(ap);
	return execvp(file, argv);
}

PUBLIC int execle(const char *path, const char *arg, ...) noexcept
{
	va_list ap;
	va_start(ap, arg);
	char **argv;
	char *const *envp = nullptr;
	COLLECT_ARGS(arg, ap, argv, &envp);
	va_end(ap);
	return execve(path, argv, envp);
}

PUBLIC int posix_spawn(pid_t *pid, const char *path,
		       const posix_spawn_file_actions_t *actions,
		       const posix_spawnattr_t *attr, char *const argv[],
		       char *const envp[])
{
	// Runs in the calling process, before any child exists.
	warn_if_leaving(path, envp);
	return REAL(posix_spawn)(pid, path, actions, attr, argv, envp);
}

PUBLIC int posix_spawnp(pid_t *pid, const char *file,
			const posix_spawn_file_actions_t *actions,
			const posix_spawnattr_t *attr, char *const argv[],
			char *const envp[])
{
	// The name is shown as the caller gave it, before the search of PATH.
	warn_if_leaving(file, envp);
	return REAL(posix_spawnp)(pid, file, actions, attr, argv, envp);
}

} /* extern "C" */
