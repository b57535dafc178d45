/*
 * Reading a module's file with libelf: its ELF header, program headers,
 * sections and symbol tables, from one read of it (a big one: one
 * private mapping), before the dynamic linker maps it to run.
 */
#include "platform/kernel/module_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "linux/module.h"

namespace kx
{

namespace
{

/* The machine of this program: a module must be of the same. */
struct elf_machine {
	int elf_class = ELFCLASSNONE;
	int data = ELFDATANONE;
	int machine = EM_NONE;
};

void elf_init()
{
	static std::once_flag once;
	std::call_once(once, [] { elf_version(EV_CURRENT); });
}

const elf_machine &own_machine()
{
	static const elf_machine m = [] {
		elf_machine own;
		int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return own;
		Elf *e = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
		GElf_Ehdr eh;
		if (e && gelf_getehdr(e, &eh)) {
			own.elf_class = gelf_getclass(e);
			own.data = eh.e_ident[EI_DATA];
			own.machine = eh.e_machine;
		}
		if (e)
			elf_end(e);
		close(fd);
		return own;
	}();
	return m;
}

/* The strings of a section of NUL-terminated strings, padding skipped. */
void section_strings(Elf_Scn *scn, std::vector<std::string> *out)
{
	Elf_Data *d = elf_getdata(scn, nullptr);
	if (!d || !d->d_buf)
		return;
	const char *p = (const char *)d->d_buf, *end = p + d->d_size;
	while (p < end) {
		const char *nul =
			(const char *)memchr(p, '\0', (size_t)(end - p));
		size_t len = nul ? (size_t)(nul - p) : (size_t)(end - p);
		if (len)
			out->emplace_back(p, len);
		p += len + 1;
	}
}

void read_symbols(Elf *e, Elf_Scn *scn, const GElf_Shdr &sh, ko_image *img,
		  bool dynamic)
{
	Elf_Data *d = elf_getdata(scn, nullptr);
	if (!d || sh.sh_entsize == 0)
		return;
	/* The names straight from their table, checked once to end in a
	 * NUL, rather than one lookup of the table for each symbol. */
	Elf_Scn *names_scn = elf_getscn(e, sh.sh_link);
	Elf_Data *names = names_scn ? elf_getdata(names_scn, nullptr) : nullptr;
	if (!names || !names->d_buf || names->d_size == 0 ||
	    ((const char *)names->d_buf)[names->d_size - 1] != '\0')
		return;
	size_t count = sh.sh_size / sh.sh_entsize;
	for (size_t i = 1; i < count; i++) {
		GElf_Sym sym;
		if (!gelf_getsym(d, (int)i, &sym) ||
		    sym.st_name >= names->d_size)
			continue;
		const char *name = (const char *)names->d_buf + sym.st_name;
		if (!*name)
			continue;
		if (dynamic && sym.st_shndx == SHN_UNDEF) {
			img->undefined.emplace_back(
				name, GELF_ST_BIND(sym.st_info) == STB_WEAK);
			continue;
		}
		if (GELF_ST_TYPE(sym.st_info) == STT_FUNC &&
		    sym.st_shndx != SHN_UNDEF && sym.st_size > 0)
			img->functions.push_back(
				{ (uintptr_t)(sym.st_value & ~(GElf_Addr)1),
				  (uintptr_t)sym.st_size, name });
	}
}

int read_elf(Elf *e, ko_image *img)
{
	GElf_Ehdr eh;
	const elf_machine &own = own_machine();
	if (!e || elf_kind(e) != ELF_K_ELF || !gelf_getehdr(e, &eh))
		return -ENOEXEC;
	if (eh.e_type != ET_DYN || gelf_getclass(e) != own.elf_class ||
	    eh.e_ident[EI_DATA] != own.data || eh.e_machine != own.machine)
		return -ENOEXEC;

	size_t phnum = 0;
	if (elf_getphdrnum(e, &phnum) != 0)
		return -ENOEXEC;
	for (size_t i = 0; i < phnum; i++) {
		GElf_Phdr ph;
		if (!gelf_getphdr(e, (int)i, &ph) || ph.p_type != PT_LOAD)
			continue;
		img->size += (unsigned long)ph.p_memsz;
		img->segments.push_back({ (uintptr_t)ph.p_vaddr,
					  (uintptr_t)(ph.p_vaddr + ph.p_memsz),
					  (ph.p_flags & PF_X) != 0 });
	}

	size_t shstrndx;
	if (elf_getshdrstrndx(e, &shstrndx) != 0)
		return -ENOEXEC;
	bool have_symtab = false;
	for (Elf_Scn *scn = elf_nextscn(e, nullptr); scn;
	     scn = elf_nextscn(e, scn)) {
		GElf_Shdr sh;
		if (!gelf_getshdr(scn, &sh))
			return -ENOEXEC;
		const char *name = elf_strptr(e, shstrndx, sh.sh_name);
		if (!name)
			continue;
		if (sh.sh_type == SHT_DYNSYM) {
			read_symbols(e, scn, sh, img, true);
		} else if (sh.sh_type == SHT_SYMTAB) {
			img->functions.clear();
			read_symbols(e, scn, sh, img, false);
			have_symtab = true;
		} else if (strcmp(name, "kx_modinfo") == 0) {
			section_strings(scn, &img->modinfo);
		} else if (strcmp(name, "kx_ksymtab_strings") == 0) {
			section_strings(scn, &img->exports);
		} else if (strcmp(name, "kx_this_module") == 0) {
			img->has_record = sh.sh_size >= sizeof(struct module);
			img->record = (uintptr_t)sh.sh_addr;
		} else if (strcmp(name, "kx_param") == 0) {
			img->params = (uintptr_t)sh.sh_addr;
			img->params_size = (size_t)sh.sh_size;
		}
		(void)have_symtab;
	}
	std::sort(img->functions.begin(), img->functions.end(),
		  [](const ko_function &a, const ko_function &b) {
			  return a.start < b.start;
		  });
	return 0;
}

/* Files up to this size are read whole; bigger ones are mapped. */
constexpr size_t read_whole_limit = 1u << 20;

/* The file's absolute path, found from the open descriptor in one call;
 * by walking the given path where /proc is not mounted. */
std::string absolute_path(int fd, const char *path)
{
	char link[64], buf[PATH_MAX];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, buf, sizeof(buf));
	static const char deleted[] = " (deleted)";
	const size_t dlen = sizeof(deleted) - 1;
	if (n > 0 && (size_t)n < sizeof(buf) && buf[0] == '/' &&
	    !((size_t)n > dlen && memcmp(buf + n - dlen, deleted, dlen) == 0))
		return std::string(buf, (size_t)n);
	char *real = realpath(path, nullptr);
	std::string abs = real ? real : path;
	free(real);
	return abs;
}

} /* namespace */

int read_ko(const char *path, ko_image *img)
{
	elf_init();
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st) != 0)
		err = -errno;
	else if (S_ISDIR(st.st_mode))
		err = -EISDIR;
	else if (!S_ISREG(st.st_mode) || st.st_size <= 0 ||
		 (unsigned long long)st.st_size > SIZE_MAX)
		err = -ENOEXEC;
	/* Read once, and read from memory: a module's file is small, and a
	 * copy needs no unmapping (which costs every other thread of the
	 * process a flush).  A big one (debug information) is mapped,
	 * privately writable, as libelf may convert in place.  The same
	 * descriptor then names the path the loader maps. */
	size_t size = err ? 0 : (size_t)st.st_size;
	std::vector<char> copy;
	void *mapped = MAP_FAILED;
	char *image = nullptr;
	if (!err && size <= read_whole_limit) {
		copy.resize(size);
		size_t got = 0;
		while (got < size) {
			ssize_t n = read(fd, copy.data() + got, size - got);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			got += (size_t)n;
		}
		/* A file cut short meanwhile is judged by what it held. */
		size = got;
		image = copy.data();
	} else if (!err) {
		mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
			      MAP_PRIVATE, fd, 0);
		image = mapped == MAP_FAILED ? nullptr : (char *)mapped;
	}
	if (!err && !image)
		err = -ENOEXEC;
	if (!err) {
		Elf *e = elf_memory(image, size);
		err = read_elf(e, img);
		if (e)
			elf_end(e);
	}
	if (mapped != MAP_FAILED)
		munmap(mapped, size);
	if (!err)
		img->path = absolute_path(fd, path);
	close(fd);
	return err;
}

const char *info_value(const std::vector<std::string> &info, const char *key)
{
	size_t len = strlen(key);
	for (const std::string &kv : info)
		if (kv.compare(0, len, key) == 0 && kv.size() > len &&
		    kv[len] == '=')
			return kv.c_str() + len + 1;
	return nullptr;
}

std::string module_name_of(const ko_image &img)
{
	const char *given = info_value(img.modinfo, "name");
	std::string name;
	if (given) {
		name = given;
	} else {
		size_t slash = img.path.rfind('/');
		name = img.path.substr(slash == std::string::npos ? 0
								  : slash + 1);
		if (name.size() > 3 &&
		    name.compare(name.size() - 3, 3, ".ko") == 0)
			name.resize(name.size() - 3);
	}
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
}

} /* namespace kx */
