/*
 * The loader of drivers' modules: insmod, rmmod, lsmod and modinfo for a
 * NAME.ko, a shared object built against the kit's kernel headers, loaded
 * into this process beside media_process, which the kit holds built in.
 *
 * A load reads the file with libelf before any of its code runs: its
 * machine, its record (section kx_this_module, which module_init fills),
 * its .modinfo strings (kx_modinfo), its exports (kx_ksymtab_strings), its
 * parameters (kx_param) and every symbol it needs from outside.  Each of
 * those must be a kernel service (kernel_services.def), an export of
 * media_process while it is loaded, or an export of a loaded module;
 * anything else refuses the load, as the kernel's does.  Then dlopen maps
 * it (RTLD_GLOBAL, so that later modules find its exports; its own
 * references bind inside it, -Bsymbolic being among the module flags), the
 * parameters are set, and its init runs.  A removal runs its exit, tells
 * the module notifiers (media_process then drops whatever the module left
 * registered), and unmaps it: the next load of the same file starts from
 * its initial data.
 *
 * Locks, in this order: ops orders loads, removals and the reset, and is
 * held while a module's init and exit run; state guards the list of
 * modules and their references and is never held while a module's code
 * runs; the notifiers' lock is held while they are told.
 */
#include "platform/kernel/module_loader.h"
#include "platform/kernel/leftovers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <link.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "linux/clk.h"
#include "linux/completion.h"
#include "linux/delay.h"
#include "linux/errno.h"
#include "linux/interrupt.h"
#include "linux/io.h"
#include "linux/jiffies.h"
#include "linux/kernel.h"
#include "linux/kthread.h"
#include "linux/miscdevice.h"
#include "linux/module.h"
#include "linux/mutex.h"
#include "linux/printk.h"
#include "linux/proc_fs.h"
#include "linux/semaphore.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/string.h"
#include "linux/time.h"
#include "linux/timer.h"
#include "linux/uaccess.h"
#include "linux/wait.h"
#include "linux/workqueue.h"
#include "media_host.h"
#include "platform/machine.h"

namespace kx
{

namespace
{

/* ---- What a module may use ------------------------------------------------
 */

struct kernel_service {
	const char *name;
	/* Taken so that a program that loads modules links each one in. */
	uintptr_t address;
};

#define KX_SERVICE(n) { #n, (uintptr_t)&n },
/* The C library's are there in any case (and overloaded in C++). */
#define KX_LIBC_SERVICE(n) { #n, 0 },
const kernel_service kernel_services[] = {
#include "platform/kernel/kernel_services.def"
};
#undef KX_SERVICE
#undef KX_LIBC_SERVICE

const std::unordered_map<std::string, uintptr_t> &service_table()
{
	static const std::unordered_map<std::string, uintptr_t> table = [] {
		std::unordered_map<std::string, uintptr_t> t;
		for (const kernel_service &s : kernel_services)
			t.emplace(s.name, s.address);
		return t;
	}();
	return table;
}

bool starts_with(const std::string &s, const char *prefix)
{
	return s.compare(0, strlen(prefix), prefix) == 0;
}

/* A kernel service, or the C library's checked or versioned form of one
 * that the compiler calls in its place (__memcpy_chk, __isoc99_sscanf). */
bool is_kernel_service(const std::string &name)
{
	const auto &table = service_table();
	if (table.count(name))
		return true;
	std::string base = name;
	for (const char *prefix : { "__isoc99_", "__isoc23_" })
		if (starts_with(base, prefix))
			base = base.substr(strlen(prefix));
	if (starts_with(base, "__") && base.size() > 6 &&
	    base.compare(base.size() - 4, 4, "_chk") == 0)
		base = base.substr(2, base.size() - 6);
	return base != name && table.count(base);
}

/* What the compiler's own code needs: the kernel provides it too. */
bool is_compiler_helper(const std::string &name)
{
	return starts_with(name, "__aeabi_") || name == "__stack_chk_fail" ||
	       name == "__stack_chk_guard";
}

/* What a sanitizer's instrumentation calls, in builds that have one. */
bool is_instrumentation(const std::string &name)
{
	for (const char *prefix :
	     { "__asan_", "__ubsan_", "__tsan_", "__sanitizer_", "__sancov_",
	       "__lsan_", "__msan_" })
		if (starts_with(name, prefix))
			return dlsym(RTLD_DEFAULT, name.c_str()) != nullptr;
	return false;
}

/* The weak references of the C run-time's start files in every shared
 * object; nothing of the module's own. */
bool is_start_file_reference(const std::string &name)
{
	static const char *const names[] = {
		"__cxa_finalize",
		"__gmon_start__",
		"_ITM_registerTMCloneTable",
		"_ITM_deregisterTMCloneTable",
		"_Jv_RegisterClasses",
		"__register_frame_info",
		"__deregister_frame_info",
	};
	for (const char *n : names)
		if (name == n)
			return true;
	return false;
}

/* ---- Reading a module's file ------------------------------------------------
 */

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
	std::vector<ko_function> functions;
	std::vector<ko_segment> segments;
	unsigned long size = 0;
};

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
	size_t count = sh.sh_size / sh.sh_entsize;
	for (size_t i = 1; i < count; i++) {
		GElf_Sym sym;
		if (!gelf_getsym(d, (int)i, &sym))
			continue;
		const char *name = elf_strptr(e, sh.sh_link, sym.st_name);
		if (!name || !*name)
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

/* 0, or -ENOENT (and the like) when the file cannot be opened, -EISDIR for
 * a folder, -ENOEXEC when it is not a shared object of this machine. */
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
	else if (!S_ISREG(st.st_mode))
		err = -ENOEXEC;
	if (!err) {
		Elf *e = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
		err = read_elf(e, img);
		if (e)
			elf_end(e);
	}
	close(fd);
	if (err)
		return err;
	char *real = realpath(path, nullptr);
	img->path = real ? real : path;
	free(real);
	return 0;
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

/* The module's name: the build's, else the file's less ".ko", '-' read as
 * '_' as the kernel's build does. */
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

/* ---- The loaded modules
 * ------------------------------------------------------ */

struct loaded_module {
	std::string name;
	std::string path;
	void *handle = nullptr;
	struct module *record = nullptr;
	unsigned long sequence = 0;
	uintptr_t base = 0;
	std::vector<ko_segment> segments; /* where they are mapped */
	std::vector<ko_function> functions;
	unsigned long size = 0;
	std::vector<std::string> exports;
	std::vector<std::string> modinfo;
	std::vector<std::string> depends; /* the modules it uses */
	bool uses_builtin = false;
	std::vector<loaded_module *> uses;
	std::vector<loaded_module *> users;
	const struct kernel_param *params = nullptr;
	size_t param_count = 0;
	/* Guarded by the state lock.  A module takes references from its
	 * coming on (its init may), until its going begins. */
	bool going = false;
	int refs = 0;

	bool holds(uintptr_t addr, bool code_only) const
	{
		for (const ko_segment &s : segments)
			if (addr >= s.start && addr < s.end &&
			    (s.code || !code_only))
				return true;
		return false;
	}
};

struct loader_state {
	std::mutex ops;
	std::mutex state;
	std::vector<std::unique_ptr<loaded_module>> modules; /* oldest first */
	std::atomic<unsigned long> sequence{ 0 };
	std::mutex notifier_lock;
	struct notifier_block *notifiers = nullptr;
};

/* Never destroyed: files still open at exit are released by the machine's
 * destructor, into code that must still be mapped then. */
loader_state &loader()
{
	static loader_state *l = new loader_state;
	return *l;
}

loaded_module *find_module(loader_state &l, const std::string &name)
{
	for (auto &m : l.modules)
		if (m->name == name)
			return m.get();
	return nullptr;
}

loaded_module *exporter_of(loader_state &l, const std::string &symbol)
{
	for (auto &m : l.modules)
		for (const std::string &x : m->exports)
			if (x == symbol)
				return m.get();
	return nullptr;
}

void notify(loader_state &l, unsigned long event, struct module *mod)
{
	std::lock_guard<std::mutex> hold(l.notifier_lock);
	for (struct notifier_block *nb = l.notifiers; nb; nb = nb->next)
		if (nb->notifier_call(nb, event, mod) & NOTIFY_STOP_MASK)
			break;
}

/* Misc devices and proc entries the module left registered would be
 * opened into unmapped code: they go with it, each with a line in the log.
 * None of them is open, or the module would not be going. */
void forget_module_files(const loaded_module *m)
{
	std::vector<struct miscdevice *> devices;
	std::vector<std::string> entries;
	{
		struct files_state &fs = machine().files;
		host_lock hold(fs.lock);
		for (const misc_node &node : fs.misc) {
			struct miscdevice *dev = node.misc;
			if (m->holds((uintptr_t)dev, false) ||
			    m->holds((uintptr_t)dev->fops, false))
				devices.push_back(dev);
		}
		for (const auto &node : fs.proc)
			if (m->holds((uintptr_t)node->pde.proc_fops, false))
				entries.push_back(node->path);
	}
	/* Through the services a driver would have called, so that minors,
	 * inode numbers and files still open end as they would. */
	for (struct miscdevice *dev : devices) {
		printk(KERN_ERR "%s: misc device %s left registered: "
				"deregistered\n",
		       m->name.c_str(), dev->name ? dev->name : "?");
		misc_deregister(dev);
	}
	for (const std::string &path : entries) {
		printk(KERN_ERR "%s: proc entry %s left registered: removed\n",
		       m->name.c_str(), path.c_str());
		remove_proc_entry(path.c_str(), nullptr);
	}
}

/* The module's last steps, after its exit or its failed init: the
 * notifiers are told while its code is still mapped, what it left
 * registered goes, then it leaves the list and is unmapped.  The ops lock
 * held. */
void discard(loader_state &l, loaded_module *m)
{
	notify(l, MODULE_STATE_GOING, m->record);
	forget_module_files(m);
	bool unmap = release_module_leftovers(
		m->name, [m](uintptr_t a) { return m->holds(a, false); });
	std::unique_ptr<loaded_module> gone;
	{
		std::lock_guard<std::mutex> hold(l.state);
		for (loaded_module *used : m->uses)
			used->users.erase(std::remove(used->users.begin(),
						      used->users.end(), m),
					  used->users.end());
		auto it = std::find_if(
			l.modules.begin(), l.modules.end(),
			[m](const std::unique_ptr<loaded_module> &p) {
				return p.get() == m;
			});
		gone = std::move(*it);
		l.modules.erase(it);
	}
	if (m->uses_builtin)
		builtin_module_unuse();
	free_module_params(m->params, m->param_count);
	/* A kthread that would not stop still runs the module's code. */
	if (unmap)
		dlclose(m->handle);
}

/* How a needed symbol is met. */
enum class source { kernel, builtin, module, none };

source resolve(loader_state &l, const std::string &name, bool builtin_live,
	       loaded_module **from)
{
	if (is_kernel_service(name) || is_compiler_helper(name) ||
	    is_instrumentation(name))
		return source::kernel;
	if (builtin_module_exports(name.c_str()))
		return builtin_live ? source::builtin : source::none;
	*from = exporter_of(l, name);
	return *from ? source::module : source::none;
}

/* ---- Text
 * ----------------------------------------------------------------------- */

void appendf(std::string *out, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));
void appendf(std::string *out, const char *fmt, ...)
{
	char line[4096];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	if ((size_t)n < sizeof(line)) {
		out->append(line, (size_t)n);
		return;
	}
	std::string big((size_t)n + 1, '\0');
	va_start(ap, fmt);
	vsnprintf(big.data(), big.size(), fmt, ap);
	va_end(ap);
	big.resize((size_t)n);
	*out += big;
}

/* As snprintf: at most size bytes, the last a '\0'; the whole length. */
int copy_text(const std::string &text, char *buf, unsigned long size)
{
	if (buf && size > 0) {
		size_t n = std::min<size_t>(text.size(), size - 1);
		memcpy(buf, text.data(), n);
		buf[n] = '\0';
	}
	return (int)std::min<size_t>(text.size(), INT_MAX);
}

/* "key:" and the value from the 17th column, as modinfo writes them. */
void info_line(std::string *out, const char *key, const std::string &value)
{
	std::string k = std::string(key) + ":";
	appendf(out, "%-16s%s\n", k.c_str(), value.c_str());
}

struct parm_text {
	std::string name, desc, type;
	bool has_desc = false, has_type = false;
};

std::string modinfo_text(const std::string &filename,
			 const std::vector<std::string> &info,
			 const std::vector<std::string> &depends)
{
	static const char *const first[] = { "license", "author", "description",
					     "version" };
	std::string out;
	info_line(&out, "filename", filename);
	auto key_of = [](const std::string &kv) {
		return kv.substr(0, kv.find('='));
	};
	auto value_of = [](const std::string &kv) {
		size_t eq = kv.find('=');
		return eq == std::string::npos ? std::string()
					       : kv.substr(eq + 1);
	};
	for (const char *key : first)
		for (const std::string &kv : info)
			if (key_of(kv) == key)
				info_line(&out, key, value_of(kv));
	for (const std::string &kv : info) {
		std::string key = key_of(kv);
		if (std::find(std::begin(first), std::end(first), key) !=
			    std::end(first) ||
		    key == "name" || key == "parm" || key == "parmtype")
			continue;
		info_line(&out, key.c_str(), value_of(kv));
	}
	std::string deps;
	for (const std::string &d : depends)
		deps += (deps.empty() ? "" : ",") + d;
	info_line(&out, "depends", deps);
	if (const char *name = info_value(info, "name"))
		info_line(&out, "name", name);

	std::vector<parm_text> parms;
	for (const std::string &kv : info) {
		std::string key = key_of(kv);
		if (key != "parm" && key != "parmtype")
			continue;
		std::string v = value_of(kv);
		size_t colon = v.find(':');
		std::string pname = v.substr(0, colon);
		std::string rest =
			colon == std::string::npos ? "" : v.substr(colon + 1);
		auto it = std::find_if(
			parms.begin(), parms.end(),
			[&](const parm_text &p) { return p.name == pname; });
		if (it == parms.end()) {
			parms.push_back({ pname, "", "", false, false });
			it = parms.end() - 1;
		}
		if (key == "parm") {
			it->desc = rest;
			it->has_desc = true;
		} else {
			it->type = rest;
			it->has_type = true;
		}
	}
	/* In the order of their names: the compilers lay a module's strings
	 * out in orders of their own. */
	std::sort(parms.begin(), parms.end(),
		  [](const parm_text &a, const parm_text &b) {
			  return a.name < b.name;
		  });
	for (const parm_text &p : parms) {
		std::string v = p.name + ":";
		if (p.has_desc && p.has_type)
			v += p.desc + " (" + p.type + ")";
		else if (p.has_desc)
			v += p.desc;
		else
			v += p.type;
		info_line(&out, "parm", v);
	}
	return out;
}

/* The modules whose exports the file's symbols would use now. */
std::vector<std::string> depends_of(loader_state &l, const ko_image &img)
{
	std::vector<std::string> deps;
	for (const auto &u : img.undefined) {
		std::string owner;
		loaded_module *m = nullptr;
		if (is_kernel_service(u.first))
			continue;
		if (builtin_module_exports(u.first.c_str()))
			owner = "media_process";
		else if ((m = exporter_of(l, u.first)))
			owner = m->name;
		if (!owner.empty() &&
		    std::find(deps.begin(), deps.end(), owner) == deps.end())
			deps.push_back(owner);
	}
	return deps;
}

} /* namespace */

/* ---- What the rest of the platform asks -------------------------------------
 */

unsigned long next_load_sequence()
{
	return ++loader().sequence;
}

bool loaded_module_get(struct module *owner, bool *known)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.state);
	for (auto &m : l.modules) {
		if (m->record != owner)
			continue;
		*known = true;
		if (m->going)
			return false;
		m->refs++;
		return true;
	}
	*known = false;
	return true;
}

void loaded_module_put(struct module *owner)
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.state);
	for (auto &m : l.modules)
		if (m->record == owner && m->refs > 0)
			m->refs--;
}

void loaded_modules_refuse_refs()
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.state);
	for (auto &m : l.modules)
		m->going = true;
}

void unload_all_modules()
{
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.ops);
	for (;;) {
		loaded_module *m;
		{
			std::lock_guard<std::mutex> state(l.state);
			if (l.modules.empty())
				return;
			m = l.modules.back().get();
			m->going = true;
		}
		/* Forced, as the kernel's rmmod -f: one without an exit
		 * goes too. */
		if (m->record->exit)
			m->record->exit();
		discard(l, m);
	}
}

bool module_text_symbol(uintptr_t addr, struct module_symbol *sym)
{
	loader_state &l = loader();
	/* The faulting thread may hold the lock (a fault in the loader's
	 * own code): give up after a while rather than wait for ever. */
	bool locked = false;
	for (int i = 0; i < 1000 && !(locked = l.state.try_lock()); i++)
		sched_yield();
	if (!locked)
		return false;
	bool found = false;
	for (auto &m : l.modules) {
		if (!m->holds(addr, true))
			continue;
		found = true;
		sym->module = m->name.c_str();
		sym->name = nullptr;
		uintptr_t rel = addr - m->base;
		for (const ko_function &f : m->functions)
			if (rel >= f.start && rel - f.start < f.size) {
				sym->name = f.name.c_str();
				sym->offset = rel - f.start;
				sym->size = f.size;
				break;
			}
		break;
	}
	l.state.unlock();
	return found;
}

void modules_linked_in(char *buf, size_t len)
{
	loader_state &l = loader();
	size_t used = 0;
	buf[0] = '\0';
	bool locked = false;
	for (int i = 0; i < 1000 && !(locked = l.state.try_lock()); i++)
		sched_yield();
	if (locked) {
		for (auto it = l.modules.rbegin(); it != l.modules.rend();
		     ++it) {
			int n = snprintf(buf + used, len - used, " %s",
					 (*it)->name.c_str());
			if (n < 0 || (size_t)n >= len - used)
				break;
			used += (size_t)n;
		}
		l.state.unlock();
	}
	if (used < len)
		snprintf(buf + used, len - used, " media_process");
}

} /* namespace kx */

/* ---- Kernel services
 * ----------------------------------------------------------- */

extern "C" struct module *__module_address(unsigned long addr)
{
	kx::loader_state &l = kx::loader();
	std::lock_guard<std::mutex> hold(l.state);
	for (auto &m : l.modules)
		if (m->holds((uintptr_t)addr, false))
			return m->record;
	return nullptr;
}

extern "C" int register_module_notifier(struct notifier_block *nb)
{
	kx::loader_state &l = kx::loader();
	std::lock_guard<std::mutex> hold(l.notifier_lock);
	struct notifier_block **p = &l.notifiers;
	while (*p && (*p)->priority >= nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	*p = nb;
	return 0;
}

extern "C" int unregister_module_notifier(struct notifier_block *nb)
{
	kx::loader_state &l = kx::loader();
	std::lock_guard<std::mutex> hold(l.notifier_lock);
	for (struct notifier_block **p = &l.notifiers; *p; p = &(*p)->next)
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	return -ENOENT;
}

/* ---- The host kit's calls
 * ---------------------------------------------------- */

extern "C" int host_insmod(const char *path, const char *params)
{
	using namespace kx;
	if (!path)
		return -EINVAL;
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.ops);

	ko_image img;
	int err = read_ko(path, &img);
	if (err)
		return err;
	if (!img.has_record) {
		printk(KERN_WARNING "No module found in object\n");
		return -ENOEXEC;
	}
	std::string name = module_name_of(img);
	{
		std::lock_guard<std::mutex> state(l.state);
		if (name == "media_process" || find_module(l, name))
			return -EEXIST;
	}

	/* Every symbol it needs, before any of its code runs; each unknown
	 * one logged, as the kernel does. */
	int count;
	unsigned long bsize;
	unsigned long bseq;
	bool builtin_live = builtin_module_state(&count, &bsize, &bseq);
	bool uses_builtin = false, unknown = false;
	std::vector<loaded_module *> uses;
	for (const auto &u : img.undefined) {
		loaded_module *from = nullptr;
		switch (resolve(l, u.first, builtin_live, &from)) {
		case source::kernel:
			continue;
		case source::builtin:
			uses_builtin = true;
			continue;
		case source::module:
			if (std::find(uses.begin(), uses.end(), from) ==
			    uses.end())
				uses.push_back(from);
			continue;
		case source::none:
			/* A weak reference nothing defines stays null, as
			 * in the kernel; the start files' are the C
			 * library's own business. */
			if (u.second && (is_start_file_reference(u.first) ||
					 !dlsym(RTLD_DEFAULT, u.first.c_str())))
				continue;
			printk(KERN_WARNING "%s: Unknown symbol %s (err 0)\n",
			       name.c_str(), u.first.c_str());
			unknown = true;
		}
	}
	if (unknown)
		return -ENOENT;
	for (const std::string &x : img.exports) {
		loaded_module *m = nullptr;
		const char *owner = is_kernel_service(x) ? "kernel"
				    : builtin_module_exports(x.c_str())
					    ? "media_process"
				    : (m = exporter_of(l, x)) ? m->name.c_str()
							      : nullptr;
		if (owner) {
			printk(KERN_ERR "%s: exports duplicate symbol %s "
					"(owned by %s)\n",
			       name.c_str(), x.c_str(), owner);
			return -ENOEXEC;
		}
	}
	/* Held from here on: media_process cannot go while this module
	 * may call it. */
	if (uses_builtin && !builtin_module_use()) {
		for (const auto &u : img.undefined)
			if (builtin_module_exports(u.first.c_str()))
				printk(KERN_WARNING "%s: Unknown symbol %s "
						    "(err 0)\n",
				       name.c_str(), u.first.c_str());
		return -ENOENT;
	}

	void *handle = dlopen(img.path.c_str(), RTLD_NOW | RTLD_GLOBAL);
	struct link_map *map = nullptr;
	if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
		map = nullptr;
	bool same_object = false;
	if (handle) {
		std::lock_guard<std::mutex> state(l.state);
		for (auto &m : l.modules)
			same_object = same_object || m->handle == handle;
	}
	if (!handle || !map || same_object) {
		if (!handle)
			printk(KERN_ERR "%s: %s\n", name.c_str(), dlerror());
		if (handle)
			dlclose(handle);
		if (uses_builtin)
			builtin_module_unuse();
		return same_object ? -EEXIST : -ENOEXEC;
	}

	auto owned = std::make_unique<loaded_module>();
	loaded_module *m = owned.get();
	m->name = name;
	m->path = img.path;
	m->handle = handle;
	m->base = (uintptr_t)map->l_addr;
	m->record = (struct module *)(m->base + img.record);
	/* The name the build gave it, or the file's. */
	m->record->name = m->name.c_str();
	m->size = img.size;
	m->functions = std::move(img.functions);
	m->exports = std::move(img.exports);
	m->modinfo = std::move(img.modinfo);
	m->uses_builtin = uses_builtin;
	m->uses = uses;
	if (uses_builtin)
		m->depends.push_back("media_process");
	for (loaded_module *u : uses)
		m->depends.push_back(u->name);
	for (ko_segment s : img.segments) {
		s.start += m->base;
		s.end += m->base;
		m->segments.push_back(s);
	}
	if (img.params) {
		m->params = (const struct kernel_param *)(m->base + img.params);
		m->param_count = img.params_size / sizeof(struct kernel_param);
	}

	err = parse_module_args(name.c_str(), params, m->params,
				m->param_count);
	if (err) {
		free_module_params(m->params, m->param_count);
		dlclose(handle);
		if (uses_builtin)
			builtin_module_unuse();
		return err;
	}

	{
		std::lock_guard<std::mutex> state(l.state);
		m->sequence = next_load_sequence();
		for (loaded_module *u : uses)
			u->users.push_back(m);
		l.modules.push_back(std::move(owned));
	}
	notify(l, MODULE_STATE_COMING, m->record);
	int ret = m->record->init ? m->record->init() : 0;
	if (ret < 0) {
		{
			std::lock_guard<std::mutex> state(l.state);
			m->going = true;
		}
		discard(l, m);
		return ret;
	}
	if (ret > 0)
		printk(KERN_WARNING "%s: '%s'->init suspiciously returned %d, "
				    "it should follow 0/-E convention\n"
				    "%s: loading module anyway...\n",
		       "sys_init_module", name.c_str(), ret, "sys_init_module");
	notify(l, MODULE_STATE_LIVE, m->record);
	return 0;
}

extern "C" int host_rmmod(const char *name)
{
	using namespace kx;
	if (!name)
		return -EINVAL;
	if (strcmp(name, "media_process") == 0)
		return host_module_unload();
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.ops);
	loaded_module *m;
	{
		std::lock_guard<std::mutex> state(l.state);
		m = find_module(l, name);
		if (!m)
			return -ENOENT;
		if (!m->users.empty())
			return -EBUSY;
		/* Its init may have set up what only an exit could undo:
		 * the kernel keeps such a module loaded. */
		if (m->record->init && !m->record->exit)
			return -EBUSY;
		/* Checked and closed to new references at once. */
		if (m->refs > 0)
			return -EBUSY;
		m->going = true;
	}
	if (m->record->exit)
		m->record->exit();
	discard(l, m);
	return 0;
}

extern "C" int host_lsmod(char *buf, unsigned long size)
{
	using namespace kx;
	loader_state &l = loader();
	struct row {
		unsigned long sequence;
		std::string text;
	};
	std::vector<row> rows;
	{
		std::lock_guard<std::mutex> state(l.state);
		std::vector<std::string> builtin_users;
		for (auto &m : l.modules) {
			std::string text;
			appendf(&text, "%-19s %8lu  %d", m->name.c_str(),
				m->size, m->refs + (int)m->users.size());
			/* Its users, the newest first. */
			const char *sep = " ";
			for (auto u = m->users.rbegin(); u != m->users.rend();
			     ++u) {
				text += sep + (*u)->name;
				sep = ",";
			}
			rows.push_back({ m->sequence, text + "\n" });
			if (m->uses_builtin)
				builtin_users.push_back(m->name);
		}
		int count;
		unsigned long bsize;
		unsigned long bseq;
		if (builtin_module_state(&count, &bsize, &bseq)) {
			std::string text;
			appendf(&text, "%-19s %8lu  %d", "media_process", bsize,
				count);
			/* Its users, the newest first, as the others'. */
			const char *sep = " ";
			for (auto it = builtin_users.rbegin();
			     it != builtin_users.rend(); ++it) {
				text += sep + *it;
				sep = ",";
			}
			rows.push_back({ bseq, text + "\n" });
		}
	}
	std::sort(rows.begin(), rows.end(), [](const row &a, const row &b) {
		return a.sequence > b.sequence;
	});
	std::string out = "Module                  Size  Used by\n";
	for (const row &r : rows)
		out += r.text;
	return copy_text(out, buf, size);
}

extern "C" int host_modinfo(const char *file_or_name, char *buf,
			    unsigned long size)
{
	using namespace kx;
	if (!file_or_name)
		return -EINVAL;
	loader_state &l = loader();
	std::lock_guard<std::mutex> hold(l.ops);
	if (strcmp(file_or_name, "media_process") == 0) {
		const char *begin, *end;
		builtin_module_info(&begin, &end);
		std::vector<std::string> info;
		for (const char *p = begin; p < end; p += strlen(p) + 1)
			if (*p)
				info.emplace_back(p);
		return copy_text(modinfo_text("(builtin)", info, {}), buf,
				 size);
	}
	{
		std::lock_guard<std::mutex> state(l.state);
		if (loaded_module *m = find_module(l, file_or_name))
			return copy_text(
				modinfo_text(m->path, m->modinfo, m->depends),
				buf, size);
	}
	ko_image img;
	int err = read_ko(file_or_name, &img);
	if (err == -EISDIR)
		err = -ENOEXEC;
	if (err)
		return err;
	if (!img.has_record)
		return -ENOEXEC;
	std::vector<std::string> deps;
	{
		std::lock_guard<std::mutex> state(l.state);
		deps = depends_of(l, img);
	}
	return copy_text(modinfo_text(img.path, img.modinfo, deps), buf, size);
}
