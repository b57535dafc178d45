/* The program the launcher starts, and its kind. */
#include "program_file.h"

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <unistd.h>

namespace program_file
{

std::string find(const std::string &name)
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

namespace
{

/* Whether an ELF program names no dynamic linker: a static one. */
template <typename Ehdr, typename Phdr> bool names_no_linker(int fd)
{
	Ehdr eh;
	if (pread(fd, &eh, sizeof(eh), 0) != (ssize_t)sizeof(eh))
		return false;
	for (unsigned i = 0; i < eh.e_phnum; i++) {
		Phdr ph;
		if (pread(fd, &ph, sizeof(ph),
			  (off_t)(eh.e_phoff + (uint64_t)i * eh.e_phentsize)) !=
			    (ssize_t)sizeof(ph) ||
		    ph.p_type == PT_INTERP)
			return false;
	}
	return true;
}

} /* namespace */

bool kind_of(int fd, kind *k)
{
	unsigned char head[EI_NIDENT + 4];
	if (pread(fd, head, sizeof(head), 0) != (ssize_t)sizeof(head) ||
	    memcmp(head, ELFMAG, SELFMAG) != 0)
		return false;
	k->elf_class = head[EI_CLASS];
	/* e_type, then e_machine, in the file's own byte order. */
	k->machine = head[EI_DATA] == ELFDATA2MSB
			     ? (uint16_t)(head[EI_NIDENT + 2] << 8 |
					  head[EI_NIDENT + 3])
			     : (uint16_t)(head[EI_NIDENT + 3] << 8 |
					  head[EI_NIDENT + 2]);
	k->is_static = k->elf_class == ELFCLASS64
			       ? names_no_linker<Elf64_Ehdr, Elf64_Phdr>(fd)
			       : names_no_linker<Elf32_Ehdr, Elf32_Phdr>(fd);
	return true;
}

} /* namespace program_file */
