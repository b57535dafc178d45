/*
 * Whether a caller may open a node: the kernel's check of a mode against
 * the caller's ids, the one rule that the machine's open and the answers
 * of a process's access and stat on a node share.
 *
 * Plain C, so that either side may include it.
 */
#ifndef PLATFORM_NODE_PERMISSION_H
#define PLATFORM_NODE_PERMISSION_H

#include <stdint.h>

/* What is asked for (the kernel's MAY_ bits, access's X_OK, W_OK and
 * R_OK). */
#define NODE_MAY_EXEC 0x1
#define NODE_MAY_WRITE 0x2
#define NODE_MAY_READ 0x4

/* 0 when a caller with uid and gid may do mask to a node of this mode,
 * owned by owner and group; -13 (EACCES) when not.  The owner's bits
 * apply to its owner, the group's to its group, the others' to the rest;
 * root may read and write anything, and execute what anyone may. */
static inline int node_permission(uint32_t mode, uint32_t owner, uint32_t group,
				  uint32_t uid, uint32_t gid, int mask)
{
	uint32_t bits = mode;
	mask &= NODE_MAY_READ | NODE_MAY_WRITE | NODE_MAY_EXEC;
	if (uid == owner)
		bits >>= 6;
	else if (gid == group)
		bits >>= 3;
	if ((mask & ~(int)(bits & 7)) == 0)
		return 0;
	if (uid == 0 && (!(mask & NODE_MAY_EXEC) || (mode & 0111)))
		return 0;
	return -13;
}

#endif /* PLATFORM_NODE_PERMISSION_H */
