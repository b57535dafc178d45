/*
 * The kit's module tools: insmod, rmmod, lsmod and modinfo over the
 * kernel's list of modules (platform/kernel/module_loader.h), with the
 * text the kernel's own tools print, and the same facts as data for
 * programs (host_module_at and the rest).
 */
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "linux/errno.h"
#include "media_host.h"
#include "platform/errno_kept.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/trace.h"

namespace
{

using kx::module_view;

// Builds the tools' text in a std::string and hands it out by snprintf's rule, so a caller can ask
// for the length first and call again with a buffer that fits. The queries fill a module_view by
// index, name or file, format it with appendf and info_line, and end in copy_text, which returns a
// length where a failure is a negative errno. Loading and unloading go to the loader inside a
// trace call instead. No state is kept here between calls, so an index means something only while
// the list of modules stays the same.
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
	// n leaves out the NUL, so 4095 characters are the most that fit; from 4096 up the text was
	// cut and is formatted again.
	if ((size_t)n < sizeof(line)) {
		out->append(line, (size_t)n);
		return;
	}
	std::string big((size_t)n + 1, '\0');
	// The first vsnprintf used up ap, so the arguments must be started afresh.
	va_start(ap, fmt);
	vsnprintf(big.data(), big.size(), fmt, ap);
	va_end(ap);
	// Drops the NUL that vsnprintf wrote, which would otherwise end up inside the text.
	big.resize((size_t)n);
	*out += big;
}

/* As snprintf: at most size bytes, the last a '\0'; the whole length. */
int copy_text(const std::string &text, char *buf, unsigned long size)
{
	// A null buf or a size of 0 only asks for the length; the test also keeps size - 1 from
	// wrapping. With 10 characters and a size of 4, 3 are copied, buf[3] is the NUL and 10 is
	// returned.
	if (buf && size > 0) {
		size_t n = std::min<size_t>(text.size(), size - 1);
		memcpy(buf, text.data(), n);
		buf[n] = '\0';
	}
	// Capped so that a huge length cannot turn negative and read as an error.
	return (int)std::min<size_t>(text.size(), INT_MAX);
}

/* "key:" and the value from the 17th column, as modinfo writes them. */
void info_line(std::string *out, const char *key, const std::string &value)
{
	// The colon counts in the padding: "license:" takes 8 columns and gets 8 spaces.
	std::string k = std::string(key) + ":";
	appendf(out, "%-16s%s\n", k.c_str(), value.c_str());
}

// The flags tell an empty description or type from one that was never given.
struct parm_text {
	std::string name, desc, type;
	bool has_desc = false, has_type = false;
};

/* The parameters' lines, gathered by name: description and type. */
std::vector<parm_text> parms_of(const std::vector<std::string> &info)
{
	auto key_of = [](const std::string &kv) {
		// Without a '=' find gives npos, and the whole entry is the key.
		return kv.substr(0, kv.find('='));
	};
	auto value_of = [](const std::string &kv) {
		size_t eq = kv.find('=');
		return eq == std::string::npos ? std::string()
					       : kv.substr(eq + 1);
	};
	std::vector<parm_text> parms;
	for (const std::string &kv : info) {
		std::string key = key_of(kv);
		if (key != "parm" && key != "parmtype")
			continue;
		std::string v = value_of(kv);
		// Only the first colon splits: "parm=debug:level: 0 to 3" gives the name "debug" and the
		// text "level: 0 to 3".
		size_t colon = v.find(':');
		std::string pname = v.substr(0, colon);
		std::string rest =
			colon == std::string::npos ? "" : v.substr(colon + 1);
		auto it = std::find_if(
			parms.begin(), parms.end(),
			[&](const parm_text &p) { return p.name == pname; });
		// A parameter's two entries may come in either order: the first makes the record, the
		// second finds it. A repeated entry replaces the earlier text.
		if (it == parms.end()) {
			parms.push_back({ pname, "", "", false, false });
			// push_back may move the elements, so the iterator is taken anew.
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
	return parms;
}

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
	// The keys are the outer loop, so the lines follow the order of first, whatever the module's
	// own; a key given twice gets two lines.
	for (const char *key : first)
		for (const std::string &kv : info)
			if (key_of(kv) == key)
				info_line(&out, key, value_of(kv));
	for (const std::string &kv : info) {
		std::string key = key_of(kv);
		// Left out here are the keys already written above and those that get their place further
		// down.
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
	for (const std::string &kv : info)
		if (key_of(kv) == "name") {
			info_line(&out, "name", value_of(kv));
			break;
		}

	for (const parm_text &p : parms_of(info)) {
		// With both parts the value reads "debug:level (int)", with the type alone "debug:int".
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

/* A loaded module by its name, the built-in one loaded or not, or a
 * module's file: 0, or -ENOENT, -ENOEXEC and the like. */
int view_of(const char *file_or_name, module_view *v)
{
	// Names are tried before files, so a loaded module wins over a file of the same name.
	if (kx::module_view_named(file_or_name, v) ||
	    kx::builtin_view_named(file_or_name, v))
		return 0;
	int err = kx::module_file_view(file_or_name, v);
	return err == -EISDIR ? -ENOEXEC : err;
}

int copy_name(const std::string &name, char *buf, unsigned long size)
{
	return copy_text(name, buf, size);
}

} /* namespace */

extern "C" int host_insmod(const char *path, const char *params)
{
	kx::errno_kept keep;
	if (!path)
		return -EINVAL;
	return kx::trace_call("kit", "host_insmod", "", 0, "", 0,
			      [&] { return kx::load_module(path, params); });
}

extern "C" int host_rmmod(const char *name)
{
	kx::errno_kept keep;
	if (!name)
		return -EINVAL;
	return kx::trace_call("kit", "host_rmmod", "", 0, "", 0,
			      [&] { return kx::delete_module(name); });
}

extern "C" int host_lsmod(char *buf, unsigned long size)
{
	kx::errno_kept keep;
	std::string out = "Module                  Size  Used by\n";
	module_view v;
	for (size_t i = 0; kx::module_view_at(i, &v); i++) {
		// The widths match the heading: 19 + 1 + 8 ends the size in column 28, under the end of
		// "Size".
		appendf(&out, "%-19s %8lu  %d", v.name.c_str(), v.size,
			v.use_count);
		/* Its users, the newest first. */
		const char *sep = " ";
		for (const std::string &u : v.users) {
			out += sep + u;
			sep = ",";
		}
		out += "\n";
	}
	return copy_text(out, buf, size);
}

extern "C" int host_modinfo(const char *file_or_name, char *buf,
			    unsigned long size)
{
	kx::errno_kept keep;
	if (!file_or_name)
		return -EINVAL;
	module_view v;
	int err = view_of(file_or_name, &v);
	if (err)
		return err;
	return copy_text(modinfo_text(v.filename, v.modinfo, v.depends), buf,
			 size);
}

// Index counts from 0 and -ENOENT marks the end of the list. Both info and name may be null.
extern "C" int host_module_at(unsigned index, struct host_module *info,
			      char *name, unsigned long name_size)
{
	kx::errno_kept keep;
	module_view v;
	if (!kx::module_view_at(index, &v))
		return -ENOENT;
	if (info) {
		info->size = v.size;
		info->use_count = v.use_count;
		info->user_count = (unsigned)v.users.size();
	}
	return copy_name(v.name, name, name_size);
}

extern "C" int host_module_user(const char *name, unsigned index, char *buf,
				unsigned long size)
{
	kx::errno_kept keep;
	module_view v;
	// The lookup has to come before the index test, as it fills v.users.
	if (!name || !kx::module_view_named(name, &v) ||
	    index >= v.users.size())
		return -ENOENT;
	return copy_name(v.users[index], buf, size);
}

extern "C" int host_module_param(const char *file_or_name, unsigned index,
				 char *buf, unsigned long size)
{
	kx::errno_kept keep;
	if (!file_or_name)
		return -EINVAL;
	module_view v;
	int err = view_of(file_or_name, &v);
	if (err)
		return err;
	// The index follows the sorted names, not the order in the module.
	std::vector<parm_text> parms = parms_of(v.modinfo);
	if (index >= parms.size())
		return -ENOENT;
	return copy_name(parms[index].name, buf, size);
}

extern "C" int host_module_of(const void *addr, char *buf, unsigned long size)
{
	kx::errno_kept keep;
	std::string name;
	if (!kx::module_name_of_address((uintptr_t)addr, &name))
		return -ENOENT;
	return copy_name(name, buf, size);
}
