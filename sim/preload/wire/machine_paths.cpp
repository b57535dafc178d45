/* The user's directory of machines. */
#include "machine_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "wire.h"

namespace machine_paths
{

namespace
{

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

} /* namespace */

std::string user_dir(std::string &error)
{
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	std::string dir;
	/* A runtime directory of the user's, with a path that a socket
	 * address and LD_PRELOAD both take. */
	if (runtime && runtime[0] == '/' && !strpbrk(runtime, " :\t\n")) {
		struct stat st;
		if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
		    st.st_uid == geteuid())
			dir = std::string(runtime) + "/media_process";
	}
	if (dir.empty())
		dir = "/tmp/media_process-" + std::to_string(geteuid());
	if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
		error = "cannot make " + dir + ": " + strerror(errno);
		return "";
	}
	if (!private_dir(dir, error))
		return "";
	return dir;
}

bool valid_name(const std::string &name)
{
	if (name.empty() || name.size() > 64 || name[0] == '.')
		return false;
	for (char c : name)
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		      (c >= '0' && c <= '9') || c == '.' || c == '_' ||
		      c == '-'))
			return false;
	return true;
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
