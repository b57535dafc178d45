/*
 * Listings of the directories that hold nodes (/dev, /proc/driver...):
 * readdir gives the directory's own entries and then the nodes the
 * machine registered in it, so that ls and the like show them (and
 * nothing once the module is unloaded).  An entry of the system's with
 * a node's name is the node, listed once.
 *
 * A directory is looked at once, at its first readdir: one fstat.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "client.h"
#include "platform/thread_safety.h"
#include "real_libc.h"

using namespace preload;

namespace
{

struct listing {
	/* The nodes in the directory, by name, with their type and
	 * identity; empty for a directory that holds none. */
	struct entry {
		std::string name;
		unsigned char type;
		uint64_t ino;
	};
	std::vector<entry> nodes;
	size_t next = 0;
	struct dirent record;
	struct dirent64 record64;
};

kx::host_mutex listings_lock;
std::map<DIR *, listing> listings GUARDED_BY(listings_lock);

/* The nodes whose parent directory is the one d lists. */
std::vector<listing::entry> nodes_in(DIR *d)
{
	std::vector<listing::entry> out;
	const node_table::reader *t = client::table();
	struct stat dir;
	if (!t || !t->has_nodes() || REAL(fstat)(dirfd(d), &dir) != 0)
		return out;
	for (unsigned s = 0; s < t->node_slots(); s++) {
		node_table::node_info n;
		if (!t->node_at(s, &n))
			continue;
		const char *slash = strrchr(n.path, '/');
		if (!slash)
			continue;
		std::string parent(n.path, (size_t)(slash - n.path));
		struct stat st;
		if (REAL(stat)(parent.empty() ? "/" : parent.c_str(), &st) !=
			    0 ||
		    st.st_dev != dir.st_dev || st.st_ino != dir.st_ino)
			continue;
		out.push_back({ slash + 1,
				(unsigned char)(S_ISCHR(n.mode)	  ? DT_CHR
						: S_ISREG(n.mode) ? DT_REG
								  : DT_UNKNOWN),
				n.ino });
	}
	return out;
}

listing &listing_of(DIR *d) REQUIRES(listings_lock)
{
	auto it = listings.find(d);
	if (it == listings.end())
		it = listings.emplace(d, listing{ nodes_in(d), 0, {}, {} })
			     .first;
	return it->second;
}

bool is_node_name(const listing &l, const char *name)
{
	for (const listing::entry &e : l.nodes)
		if (e.name == name)
			return true;
	return false;
}

template <typename Dirent> void fill_entry(const listing::entry &e, Dirent *out)
{
	memset(out, 0, sizeof(*out));
	out->d_ino = e.ino;
	out->d_type = e.type;
	out->d_reclen = sizeof(*out);
	strncpy(out->d_name, e.name.c_str(), sizeof(out->d_name) - 1);
}

template <typename Dirent, typename Real>
Dirent *next_entry(DIR *d, Real real, Dirent listing::*record)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1) || !d)
		return real(d);
	bool has_nodes;
	{
		kx::host_lock hold(listings_lock);
		has_nodes = !listing_of(d).nodes.empty();
	}
	if (!has_nodes)
		return real(d);
	int saved = errno;
	for (;;) {
		errno = 0;
		Dirent *e = real(d);
		kx::host_lock hold(listings_lock);
		listing &l = listing_of(d);
		if (e) {
			if (is_node_name(l, e->d_name))
				continue;
			errno = saved;
			return e;
		}
		if (errno != 0)
			return nullptr; /* the system's error */
		errno = saved;
		if (l.next >= l.nodes.size())
			return nullptr;
		fill_entry(l.nodes[l.next++], &(l.*record));
		return &(l.*record);
	}
}

void forget(DIR *d)
{
	kx::host_lock hold(listings_lock);
	listings.erase(d);
}

} /* namespace */

extern "C" {

PUBLIC struct dirent *readdir(DIR *d)
{
	return next_entry(d, REAL(readdir), &listing::record);
}

PUBLIC struct dirent64 *readdir64(DIR *d)
{
	return next_entry(d, REAL(readdir64), &listing::record64);
}

PUBLIC void rewinddir(DIR *d)
{
	forget(d);
	REAL(rewinddir)(d);
}

PUBLIC int closedir(DIR *d)
{
	forget(d);
	return REAL(closedir)(d);
}

} /* extern "C" */
