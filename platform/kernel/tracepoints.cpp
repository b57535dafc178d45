/* Tracepoints (linux/tracepoint.h): probes by name, and the tracepoints
 * that have passed once, joined to their name's probes.
 *
 * A caller reads a tracepoint's probe array without a lock while probes
 * come and go, so an array is never changed or freed once published: a
 * change publishes a new one.  Registrations are few (a tool's, at its
 * start), so the retired arrays are kept for the life of the program
 * rather than waiting for every caller to leave them, as the kernel's
 * grace period would. */
#include "platform/kernel/tracepoints.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "linux/errno.h"
#include "linux/printk.h"
#include "linux/tracepoint.h"

namespace kx
{

namespace
{

/* Probes live outside the machine's reset: like a tool's hooks they stay
 * until unregistered, or until the module that holds them goes. */
struct tracepoint_state {
	std::mutex lock;
	std::map<std::string, std::vector<tracepoint_func>, std::less<>> probes;
	/* Each name's array as published now; null for none.  Looked up by
	 * a tracepoint's name without making a string: a first pass
	 * allocates nothing. */
	std::map<std::string, const tracepoint_func *, std::less<>> current;
	std::vector<std::unique_ptr<tracepoint_func[]>> arrays;
	/* The tracepoints joined, through their own next. */
	struct tracepoint *attached = nullptr;
};

tracepoint_state &tracepoints()
{
	static tracepoint_state s;
	return s;
}

void set_probes_locked(struct tracepoint *tp, const tracepoint_func *funcs)
{
	__atomic_store_n(&tp->funcs, funcs, __ATOMIC_RELEASE);
	atomic_set(&tp->key.enabled, funcs ? 1 : 0);
}

/* A new array for the name's probes, given to its tracepoints. */
void publish_locked(tracepoint_state &s, const std::string &name)
{
	const std::vector<tracepoint_func> &list = s.probes[name];
	const tracepoint_func *funcs = nullptr;
	if (!list.empty()) {
		std::unique_ptr<tracepoint_func[]> a(
			new tracepoint_func[list.size() + 1]);
		std::copy(list.begin(), list.end(), a.get());
		a[list.size()] = { nullptr, nullptr };
		funcs = a.get();
		s.arrays.push_back(std::move(a));
	}
	s.current[name] = funcs;
	for (struct tracepoint *tp = s.attached; tp; tp = tp->next)
		if (name == tp->name)
			set_probes_locked(tp, funcs);
}

bool same(const tracepoint_func &f, void (*probe)(void), void *data)
{
	return f.func == probe && f.data == data;
}

} /* namespace */

void forget_module_tracepoints(const std::string &name,
			       const std::function<bool(uintptr_t)> &holds)
{
	tracepoint_state &s = tracepoints();
	std::lock_guard<std::mutex> hold(s.lock);
	for (struct tracepoint **p = &s.attached; *p;) {
		struct tracepoint *tp = *p;
		if (!holds((uintptr_t)tp)) {
			p = &tp->next;
			continue;
		}
		*p = tp->next;
		tp->next = nullptr;
		/* Armed again, for a module whose memory stays. */
		__atomic_store_n(&tp->attached, 0, __ATOMIC_RELEASE);
		__atomic_store_n(&tp->funcs, nullptr, __ATOMIC_RELEASE);
		atomic_set(&tp->key.enabled, 1);
	}
	for (auto &entry : s.probes) {
		std::vector<tracepoint_func> &list = entry.second;
		size_t before = list.size();
		list.erase(std::remove_if(list.begin(), list.end(),
					  [&](const tracepoint_func &f) {
						  return holds(
							  (uintptr_t)f.func);
					  }),
			   list.end());
		if (list.size() == before)
			continue;
		printk(KERN_ERR "%s: probe of tracepoint %s left registered: "
				"unregistered\n",
		       name.c_str(), entry.first.c_str());
		publish_locked(s, entry.first);
	}
}

} /* namespace kx */

extern "C" int tracepoint_probe_register(const char *name, void (*probe)(void),
					 void *data)
{
	if (!name || !probe)
		return -EINVAL;
	kx::tracepoint_state &s = kx::tracepoints();
	std::lock_guard<std::mutex> hold(s.lock);
	std::vector<tracepoint_func> &list = s.probes[name];
	for (const tracepoint_func &f : list)
		if (kx::same(f, probe, data))
			return -EEXIST;
	list.push_back({ probe, data });
	kx::publish_locked(s, name);
	return 0;
}

extern "C" int tracepoint_probe_unregister(const char *name,
					   void (*probe)(void), void *data)
{
	if (!name || !probe)
		return -EINVAL;
	kx::tracepoint_state &s = kx::tracepoints();
	std::lock_guard<std::mutex> hold(s.lock);
	auto found = s.probes.find(name);
	if (found == s.probes.end())
		return -ENOENT;
	std::vector<tracepoint_func> &list = found->second;
	auto it = std::find_if(list.begin(), list.end(),
			       [&](const tracepoint_func &f) {
				       return kx::same(f, probe, data);
			       });
	if (it == list.end())
		return -ENOENT;
	list.erase(it);
	kx::publish_locked(s, name);
	return 0;
}

extern "C" const struct tracepoint_func *tracepoint_funcs(struct tracepoint *tp)
{
	const tracepoint_func *funcs =
		__atomic_load_n(&tp->funcs, __ATOMIC_ACQUIRE);
	if (funcs || __atomic_load_n(&tp->attached, __ATOMIC_ACQUIRE))
		return funcs;
	kx::tracepoint_state &s = kx::tracepoints();
	std::lock_guard<std::mutex> hold(s.lock);
	if (!tp->attached) {
		tp->next = s.attached;
		s.attached = tp;
		auto it = s.current.find(tp->name);
		kx::set_probes_locked(tp, it == s.current.end() ? nullptr
								: it->second);
		__atomic_store_n(&tp->attached, 1, __ATOMIC_RELEASE);
	}
	return tp->funcs;
}
