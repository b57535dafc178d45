/*
 * A driver's module file (NAME.ko) as the loader reads it before any of
 * its code runs: its machine, its record, its .modinfo strings, its
 * exports, its parameters, the symbols it needs and where its code and
 * data go.
 *
 * Internal to the platform layer: not installed.
 */
#ifndef PLATFORM_KERNEL_MODULE_FILE_H
#define PLATFORM_KERNEL_MODULE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx
{

struct ko_function {
	uintptr_t start;
	uintptr_t size;
	std::string name;
};

struct ko_segment {
	uintptr_t start, end;
	bool code;
};

struct ko_image {
	std::string path;				     /* absolute */
	std::vector<std::pair<std::string, bool>> undefined; /* weak? */
	std::vector<std::string> modinfo;		     /* key=value */
	std::vector<std::string> exports;
	bool has_record = false;
	uintptr_t record = 0;
	uintptr_t params = 0;
	size_t params_size = 0;
	std::vector<ko_function> functions; /* by address */
	std::vector<ko_segment> segments;
	unsigned long size = 0;
};

/* 0, or -ENOENT (and the like) when the file cannot be opened, -EISDIR for
 * a folder, -ENOEXEC when it is not a shared object of this machine. */
int read_ko(const char *path, ko_image *img);

/* The value of a "key=value" string; null when none has the key. */
const char *info_value(const std::vector<std::string> &info, const char *key);

/* The module's name: the build's, else the file's less ".ko", '-' read as
 * '_' as the kernel's build does. */
std::string module_name_of(const ko_image &img);

} /* namespace kx */

#endif /* PLATFORM_KERNEL_MODULE_FILE_H */
