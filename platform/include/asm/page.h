/* Pages: 4 KiB on the target. */
#ifndef PLATFORM_ASM_PAGE_H
#define PLATFORM_ASM_PAGE_H

#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))

#endif /* PLATFORM_ASM_PAGE_H */
