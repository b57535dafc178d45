/* Static keys: a branch that costs one predictable test while the key is
 * off.  The kernel patches the branch into the code; here the test reads
 * the key's count, which is as cheap when it stays in cache and is
 * predicted the same way every time. */
#ifndef PLATFORM_LINUX_JUMP_LABEL_H
#define PLATFORM_LINUX_JUMP_LABEL_H

#include "linux/atomic.h"
#include "linux/compiler.h"
#include "linux/types.h"

struct jump_label_key {
	atomic_t enabled;
};

#define JUMP_LABEL_INIT        \
	{                      \
		ATOMIC_INIT(0) \
	}

static inline bool static_branch(struct jump_label_key *key)
{
	return unlikely(atomic_read(&key->enabled) > 0);
}

static inline bool jump_label_enabled(struct jump_label_key *key)
{
	return atomic_read(&key->enabled) > 0;
}

static inline void jump_label_inc(struct jump_label_key *key)
{
	atomic_inc(&key->enabled);
}

static inline void jump_label_dec(struct jump_label_key *key)
{
	atomic_dec(&key->enabled);
}

#endif /* PLATFORM_LINUX_JUMP_LABEL_H */
