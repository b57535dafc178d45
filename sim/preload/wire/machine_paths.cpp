/* The user's directory of machines. */
#include "machine_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "wire.h"

namespace machine_paths
{

namespace
{

const unsigned fallbacks = 32;

/* A directory of the user's own that no one else may enter. */
bool private_dir(const std::string &dir, std::string &error)
{
	struct stat st;
	if (lstat(dir.c_str(), &st) != 0) {
		error = "cannot use " + dir + ": " + strerror(errno);
		return false;
	}
	if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
	    (st.st_mode & 077) != 0) {
		char mode[8];
		snprintf(mode, sizeof(mode), "%04o", st.st_mode & 07777);
		error = dir + " is not a private directory of yours (owner " +
			std::to_string(st.st_uid) + ", mode " + mode +
			(S_ISDIR(st.st_mode) ? "" : ", not a directory") +
			"): remove it";
		return false;
	}
	return true;
}

/* Made, or there already: whether it is the user's to use. */
bool made_private(const std::string &dir, std::string &error)
{
	if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
		error = "cannot make " + dir + ": " + strerror(errno);
		return false;
	}
	return private_dir(dir, error);
}

/* Another user's name (or a link of theirs) in the shared folder. */
bool someone_elses(const std::string &dir, uid_t *owner)
{
	struct stat st;
	if (lstat(dir.c_str(), &st) != 0 || st.st_uid == geteuid())
		return false;
	*owner = st.st_uid;
	return true;
}

/* A folder path that a socket address and LD_PRELOAD both take. */
bool plain_folder(const char *path)
{
	return path && path[0] == '/' && !strpbrk(path, " :\t\n");
}

/* What was in a machine's directory, but its lock. */
void empty_dir(const std::string &dir)
{
	if (DIR *d = opendir(dir.c_str())) {
		while (struct dirent *e = readdir(d))
			if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") &&
			    strcmp(e->d_name, "lock"))
				unlinkat(dirfd(d), e->d_name, 0);
		closedir(d);
	}
}

/* The directories in base whose lock no machine holds: a machine that
 * runs holds its lock until it ends.  One without a lock file is being
 * made, and stays. */
void sweep_dead(const std::string &base, const std::string &mine)
{
	DIR *d = opendir(base.c_str());
	if (!d)
		return;
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name == mine || !valid_name(name))
			continue;
		std::string dir = base + "/" + name;
		int lock = open(lock_path(dir).c_str(),
				O_RDWR | O_CLOEXEC | O_NOFOLLOW);
		if (lock < 0)
			continue;
		if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
			empty_dir(dir);
			unlink(lock_path(dir).c_str());
			rmdir(dir.c_str());
		}
		close(lock);
	}
	closedir(d);
}

} /* namespace */

std::string user_dir(std::string &error, std::string *note)
{
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	if (plain_folder(runtime)) {
		struct stat st;
		if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
		    st.st_uid == geteuid()) {
			std::string dir =
				std::string(runtime) + "/media_process";
			return made_private(dir, error) ? dir : "";
		}
	}
	const char *tmp = getenv("TMPDIR");
	std::string shared = plain_folder(tmp) ? tmp : "/tmp";
	std::string dir =
		shared + "/media_process-" + std::to_string(geteuid());
	uid_t owner;
	if (!someone_elses(dir, &owner))
		return made_private(dir, error) ? dir : "";
	/* Another user made the name first: a folder of the user's own
	 * beside it, the same one for every process of the user's (the
	 * first that is already the user's, else the first free). */
	std::string chosen;
	for (unsigned i = 1; i <= fallbacks && chosen.empty(); i++) {
		std::string candidate = dir + "." + std::to_string(i);
		std::string ignored;
		if (private_dir(candidate, ignored))
			chosen = candidate;
	}
	for (unsigned i = 1; i <= fallbacks && chosen.empty(); i++) {
		std::string candidate = dir + "." + std::to_string(i);
		std::string ignored;
		if (made_private(candidate, ignored))
			chosen = candidate;
	}
	if (chosen.empty()) {
		error = dir + " and " + std::to_string(fallbacks) +
			" folders beside it belong to other users: set "
			"XDG_RUNTIME_DIR or TMPDIR to a folder of yours";
		return "";
	}
	if (note)
		*note = dir + " belongs to user " + std::to_string(owner) +
			": the machines are in " + chosen;
	return chosen;
}

bool valid_name(const std::string &name)
{
	if (name.empty() || name.size() > 64 || name[0] == '.' ||
	    name[0] == '-')
		return false;
	for (char c : name)
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		      (c >= '0' && c <= '9') || c == '.' || c == '_' ||
		      c == '-'))
			return false;
	return true;
}

int take_dir(const std::string &base, const std::string &name, std::string &dir,
	     int *lock, std::string &error)
{
	dir = base + "/" + name;
	/* A sweep of another starting machine may take the directory
	 * between its making and its lock: then again. */
	for (int tries = 0; tries < 8; tries++) {
		if (!made_private(dir, error))
			return 2;
		int fd = open(lock_path(dir).c_str(),
			      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
		if (fd < 0) {
			if (errno == ENOENT)
				continue;
			error = "cannot make " + lock_path(dir) + ": " +
				strerror(errno);
			return 2;
		}
		if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
			close(fd);
			error = "a machine is already running under the "
				"name " +
				name;
			return 1;
		}
		struct stat held, named;
		if (fstat(fd, &held) != 0 ||
		    stat(lock_path(dir).c_str(), &named) != 0 ||
		    held.st_ino != named.st_ino ||
		    held.st_dev != named.st_dev) {
			close(fd);
			continue;
		}
		empty_dir(dir);
		sweep_dead(base, name);
		*lock = fd;
		return 0;
	}
	error = "cannot take " + dir + ": other machines keep removing it";
	return 2;
}

std::string join_error(const std::string &name, int err)
{
	switch (err) {
	case ETIMEDOUT:
		return "the machine " + name + " does not answer in " +
		       std::to_string(wire::hello_timeout_ms / 1000) +
		       " s: is it stopped (Ctrl-Z, a debugger)?";
	case EACCES:
		return "the machine " + name + " is another user's: not joined";
	case ENAMETOOLONG:
		return "the path of the machine " + name +
		       "'s socket is too long: set XDG_RUNTIME_DIR or TMPDIR "
		       "to a shorter folder";
	case EPROTO:
		return "the machine " + name +
		       " speaks another protocol: not joined";
	default:
		return "no machine is running under the name " + name;
	}
}

bool socket_path_fits(const std::string &path)
{
	return path.size() < sizeof(((struct sockaddr_un *)nullptr)->sun_path);
}

} /* namespace machine_paths */
