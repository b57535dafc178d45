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
#include <sys/stat.h>

#include "client.h"
#include "platform/plain_mutex.h"
#include "real_libc.h"

using namespace preload;

namespace
{

static_assert(node_table::max_nodes <= 64, "a node slot is a bit of a word");

/* A listing: the node slots whose parent directory is the one dir lists
 * (a bit each), and the next of them readdir gives after the
 * directory's own entries.  A slot's node is read again when it is
 * given: one removed meanwhile is not listed. */
struct listing {
	DIR *dir;
	uint64_t nodes;
	unsigned next;
	struct dirent record;
	struct dirent64 record64;
};

/* The directories being read at once.  One that holds no node can be
 * looked at again, and gives its place up when the table is full. */
const unsigned max_listings = 256;

kx::plain_mutex listings_lock;
listing listings[max_listings] GUARDED_BY(listings_lock);

/* The last component of a node's path. */
const char *name_of(const node_table::node_info &n)
{
	const char *slash = strrchr(n.path, '/');
	return slash ? slash + 1 : nullptr;
}

/* The nodes whose parent directory is the one d lists. */
uint64_t nodes_in(DIR *d)
{
	uint64_t out = 0;
	const node_table::reader *t = client::table();
	struct stat dir;
	if (!t || !t->has_nodes() || REAL(fstat)(dirfd(d), &dir) != 0)
		return out;
	for (unsigned s = 0; s < t->node_slots(); s++) {
		node_table::node_info n;
		if (!t->node_at(s, &n))
			continue;
		const char *name = name_of(n);
		if (!name)
			continue;
		char parent[sizeof(n.path)];
		size_t len = (size_t)(name - 1 - n.path);
		memcpy(parent, n.path, len);
		parent[len] = '\0';
		struct stat st;
		if (REAL(stat)(len == 0 ? "/" : parent, &st) != 0 ||
		    st.st_dev != dir.st_dev || st.st_ino != dir.st_ino)
			continue;
		out |= (uint64_t)1 << s;
	}
	return out;
}

/* d's listing, made at its first readdir; null when the table is full
 * of directories that hold nodes. */
listing *listing_of(DIR *d) REQUIRES(listings_lock)
{
	listing *free_place = nullptr, *reusable = nullptr;
	for (listing &l : listings) {
		if (l.dir == d)
			return &l;
		if (!l.dir && !free_place)
			free_place = &l;
		else if (l.dir && !l.nodes && !reusable)
			reusable = &l;
	}
	listing *spare = free_place ? free_place : reusable;
	if (!spare)
		return nullptr;
	spare->dir = d;
	spare->nodes = nodes_in(d);
	spare->next = 0;
	return spare;
}

/* The node in slot s, when it is still in the table. */
bool node_in(unsigned s, node_table::node_info *n, const char **name)
{
	const node_table::reader *t = client::table();
	if (!t || !t->node_at(s, n))
		return false;
	*name = name_of(*n);
	return *name != nullptr;
}

bool is_node_name(const listing &l, const char *name)
{
	for (unsigned s = 0; s < node_table::max_nodes; s++) {
		node_table::node_info n;
		const char *own;
		if ((l.nodes >> s & 1) && node_in(s, &n, &own) &&
		    strcmp(own, name) == 0)
			return true;
	}
	return false;
}

template <typename Dirent>
void fill_entry(const node_table::node_info &n, const char *name, Dirent *out)
{
	memset(out, 0, sizeof(*out));
	out->d_ino = n.ino;
	out->d_type = (unsigned char)(S_ISCHR(n.mode)	? DT_CHR
				      : S_ISREG(n.mode) ? DT_REG
							: DT_UNKNOWN);
	out->d_reclen = sizeof(*out);
	strncpy(out->d_name, name, sizeof(out->d_name) - 1);
}

template <typename Dirent, typename Real>
Dirent *next_entry(DIR *d, Real real, Dirent listing::*record)
{
	const node_table::reader *t = client::table();
	if (__builtin_expect(!t || !t->has_nodes(), 1) || !d)
		return real(d);
	bool has_nodes;
	{
		kx::plain_lock hold(listings_lock);
		listing *l = listing_of(d);
		has_nodes = l && l->nodes != 0;
	}
	if (!has_nodes)
		return real(d);
	int saved = errno;
	for (;;) {
		errno = 0;
		Dirent *e = real(d);
		kx::plain_lock hold(listings_lock);
		listing *l = listing_of(d);
		if (!l)
			return e;
		if (e) {
			if (is_node_name(*l, e->d_name))
				continue;
			errno = saved;
			return e;
		}
		if (errno != 0)
			return nullptr; /* the system's error */
		errno = saved;
		for (; l->next < node_table::max_nodes; l->next++) {
			node_table::node_info n;
			const char *name;
			if ((l->nodes >> l->next & 1) &&
			    node_in(l->next, &n, &name)) {
				l->next++;
				fill_entry(n, name, &(l->*record));
				return &(l->*record);
			}
		}
		return nullptr;
	}
}

void forget(DIR *d)
{
	kx::plain_lock hold(listings_lock);
	for (listing &l : listings)
		if (l.dir == d)
			l.dir = nullptr;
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
