/*
 * media_process_run: runs an unmodified program against the module.
 *
 *   media_process_run [--setup FILE]... [--on-open FILE] [--log FILE]
 *                     [--] PROGRAM [ARGS...]
 *
 * It loads nothing itself: it puts the preload library first in
 * LD_PRELOAD, tells it the scripts and the log file through the
 * environment, and becomes PROGRAM, whose exit status is its own.  The
 * module and the reference drivers live in PROGRAM's process.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "preload_env.h"

namespace
{

const char usage[] =
	"usage: media_process_run [--setup FILE]... [--on-open FILE] "
	"[--log FILE]\n"
	"                         [--] PROGRAM [ARGS...]\n"
	"  --setup FILE    run the simulator's commands of FILE after the "
	"module loads,\n"
	"                  before PROGRAM starts (in order, when given more "
	"than once)\n"
	"  --on-open FILE  run the commands of FILE after each open of "
	"/dev/media_process\n"
	"                  (without it the reference drivers register every "
	"channel)\n"
	"  --log FILE      append each kernel log line to FILE as it is "
	"written\n"
	"PROGRAM's open, ioctl, read and write of /dev/media_process and\n"
	"/proc/driver/media_process reach the module. Exit status: "
	"PROGRAM's; 1 when\na setup script has an error, 2 for a bad "
	"invocation, 126 or 127 when PROGRAM\ncannot be run.\n";

[[noreturn]] void bad_usage(const std::string &message)
{
	std::cerr << "media_process_run: " << message << "\n" << usage;
	exit(2);
}

/* Where the library is: beside this program (the build tree), or in the
 * library folder of the installation. */
std::string library_path()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n <= 0)
		return PRELOAD_LIBRARY_NAME;
	self[n] = '\0';
	std::string dir(self);
	dir = dir.substr(0, dir.rfind('/'));
	for (const std::string &candidate :
	     { dir + "/" PRELOAD_LIBRARY_NAME,
	       dir + "/" MEDIA_PRELOAD_LIBDIR "/" PRELOAD_LIBRARY_NAME }) {
		char real[PATH_MAX];
		if (access(candidate.c_str(), R_OK) == 0 &&
		    realpath(candidate.c_str(), real))
			return real;
	}
	std::cerr << "media_process_run: cannot find " PRELOAD_LIBRARY_NAME
		     " beside "
		  << self << "\n";
	exit(2);
}

/* A script must be there to be read; the library reads it again. */
void check_readable(const std::string &path)
{
	struct stat st;
	int fd = open(path.c_str(), O_RDONLY);
	if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
		close(fd);
		fd = -1;
		errno = EISDIR;
	}
	if (fd < 0) {
		std::cerr << "media_process_run: cannot read " << path << ": "
			  << strerror(errno) << "\n";
		exit(2);
	}
	close(fd);
}

/* The file execvp would run for name; empty when there is none. */
std::string program_file(const std::string &name)
{
	if (name.find('/') != std::string::npos)
		return name;
	const char *path = getenv("PATH");
	std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
	for (size_t at = 0;;) {
		size_t end = dirs.find(':', at);
		std::string dir = dirs.substr(at, end - at);
		std::string file = (dir.empty() ? "." : dir) + "/" + name;
		if (access(file.c_str(), X_OK) == 0)
			return file;
		if (end == std::string::npos)
			return "";
		at = end + 1;
	}
}

/* Whether an ELF program names no dynamic linker: a static one. */
template <typename Ehdr, typename Phdr> bool elf_is_static(int fd)
{
	Ehdr eh;
	if (pread(fd, &eh, sizeof(eh), 0) != (ssize_t)sizeof(eh))
		return false;
	for (unsigned i = 0; i < eh.e_phnum; i++) {
		Phdr ph;
		if (pread(fd, &ph, sizeof(ph),
			  (off_t)(eh.e_phoff + (uint64_t)i * eh.e_phentsize)) !=
		    (ssize_t)sizeof(ph))
			return false;
		if (ph.p_type == PT_INTERP)
			return false;
	}
	return true;
}

/* The dynamic linker preloads nothing into a static program, nor into a
 * set-user-id or set-group-id one: say so before it runs unredirected. */
void warn_if_not_redirected(const std::string &name)
{
	std::string file = program_file(name);
	struct stat st;
	if (file.empty() || stat(file.c_str(), &st) != 0)
		return;
	const char *why = nullptr;
	if ((st.st_mode & S_ISUID) && st.st_uid != geteuid())
		why = "is set-user-id";
	else if ((st.st_mode & S_ISGID) && st.st_gid != getegid())
		why = "is set-group-id";
	int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
	unsigned char ident[EI_NIDENT];
	if (!why && fd >= 0 &&
	    pread(fd, ident, sizeof(ident), 0) == EI_NIDENT &&
	    memcmp(ident, ELFMAG, SELFMAG) == 0) {
		bool is_static =
			ident[EI_CLASS] == ELFCLASS64
				? elf_is_static<Elf64_Ehdr, Elf64_Phdr>(fd)
				: elf_is_static<Elf32_Ehdr, Elf32_Phdr>(fd);
		if (is_static)
			why = "is statically linked";
	}
	if (fd >= 0)
		close(fd);
	if (why)
		std::cerr << "media_process_run: warning: " << name << " "
			  << why << ": its calls do not reach the module\n";
}

} /* namespace */

int main(int argc, char **argv)
{
	std::vector<std::string> setups;
	std::string on_open, log;
	bool have_on_open = false, have_log = false;
	int i = 1;

	/* Options until PROGRAM: PROGRAM's own arguments are its own. */
	for (; i < argc && argv[i][0] == '-'; i++) {
		std::string arg = argv[i];
		if (arg == "--") {
			i++;
			break;
		}
		if (arg == "-h" || arg == "--help") {
			std::cout << usage;
			return 0;
		}
		std::string name = arg, value;
		size_t eq = arg.find('=');
		bool inline_value =
			arg.rfind("--", 0) == 0 && eq != std::string::npos;
		if (inline_value) {
			name = arg.substr(0, eq);
			value = arg.substr(eq + 1);
		}
		if (name != "--setup" && name != "--on-open" && name != "--log")
			bad_usage("unknown option " + arg);
		if (!inline_value) {
			if (i + 1 >= argc)
				bad_usage(name + " needs a FILE");
			value = argv[++i];
		}
		if (value.empty())
			bad_usage(name + " needs a FILE");
		if (name == "--setup") {
			setups.push_back(value);
		} else if (name == "--on-open") {
			if (have_on_open)
				bad_usage("one --on-open at a time");
			on_open = value;
			have_on_open = true;
		} else {
			if (have_log)
				bad_usage("one --log at a time");
			log = value;
			have_log = true;
		}
	}
	if (i >= argc)
		bad_usage("no PROGRAM to run");

	for (const std::string &s : setups)
		check_readable(s);
	if (have_on_open)
		check_readable(on_open);
	if (have_log) {
		int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
		if (fd < 0) {
			std::cerr << "media_process_run: cannot open " << log
				  << ": " << strerror(errno) << "\n";
			return 2;
		}
		close(fd);
	}

	std::string library = library_path();
	const char *previous = getenv("LD_PRELOAD");
	if (previous) {
		setenv(PRELOAD_ENV_PREVIOUS, previous, 1);
		setenv("LD_PRELOAD", (library + ":" + previous).c_str(), 1);
	} else {
		unsetenv(PRELOAD_ENV_PREVIOUS);
		setenv("LD_PRELOAD", library.c_str(), 1);
	}
	for (size_t n = 0; n < setups.size(); n++)
		setenv((PRELOAD_ENV_SETUP + std::to_string(n)).c_str(),
		       setups[n].c_str(), 1);
	/* None left over from a launcher that started this one. */
	unsetenv((PRELOAD_ENV_SETUP + std::to_string(setups.size())).c_str());
	if (have_on_open)
		setenv(PRELOAD_ENV_ON_OPEN, on_open.c_str(), 1);
	else
		unsetenv(PRELOAD_ENV_ON_OPEN);
	if (have_log)
		setenv(PRELOAD_ENV_LOG, log.c_str(), 1);
	else
		unsetenv(PRELOAD_ENV_LOG);

	warn_if_not_redirected(argv[i]);
	execvp(argv[i], argv + i);
	int err = errno;
	std::cerr << "media_process_run: cannot run " << argv[i] << ": "
		  << strerror(err) << "\n";
	return err == ENOENT ? 127 : 126;
}
