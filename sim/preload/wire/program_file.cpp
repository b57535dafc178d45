/* The program the launcher starts, and its kind. */
#include "program_file.h"

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>
#include <vector>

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

std::string sanitizer_runtime(const std::string &name)
{
	std::string file = find(name);
	int fd = file.empty() ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	std::string found;
	using Ehdr = ElfW(Ehdr);
	using Phdr = ElfW(Phdr);
	using Dyn = ElfW(Dyn);
	auto read_at = [fd](void *to, size_t n, uint64_t at) {
		return pread(fd, to, n, (off_t)at) == (ssize_t)n;
	};
	Ehdr eh;
	std::vector<Phdr> ph;
	if (read_at(&eh, sizeof(eh), 0) &&
	    memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
	    eh.e_ident[EI_CLASS] ==
		    (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32) &&
	    eh.e_phentsize == sizeof(Phdr) && eh.e_phnum < 256) {
		ph.resize(eh.e_phnum);
		if (!read_at(ph.data(), ph.size() * sizeof(Phdr), eh.e_phoff))
			ph.clear();
	}
	/* A virtual address's place in the file, through the loaded parts. */
	auto offset_of = [&ph](uint64_t addr, uint64_t *off) {
		for (const Phdr &p : ph)
			if (p.p_type == PT_LOAD && addr >= p.p_vaddr &&
			    addr - p.p_vaddr < p.p_filesz) {
				*off = p.p_offset + (addr - p.p_vaddr);
				return true;
			}
		return false;
	};
	for (const Phdr &p : ph) {
		if (p.p_type != PT_DYNAMIC || p.p_filesz > (1u << 20))
			continue;
		std::vector<Dyn> dyn(p.p_filesz / sizeof(Dyn));
		if (!read_at(dyn.data(), dyn.size() * sizeof(Dyn), p.p_offset))
			break;
		uint64_t strtab = 0, off;
		for (const Dyn &d : dyn)
			if (d.d_tag == DT_STRTAB)
				strtab = d.d_un.d_ptr;
		if (!strtab || !offset_of(strtab, &off))
			break;
		for (const Dyn &d : dyn) {
			if (d.d_tag != DT_NEEDED)
				continue;
			char needed[64] = {};
			if (pread(fd, needed, sizeof(needed) - 1,
				  (off_t)(off + d.d_un.d_val)) <= 0)
				continue;
			if (strncmp(needed, "libasan.so", 10) == 0)
				found = needed;
		}
		break;
	}
	close(fd);
	return found;
}

} /* namespace program_file */
