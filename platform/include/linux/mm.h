/* Memory maps as a file's mmap operation sees them: the area of the
 * process being mapped, and remap_pfn_range, which maps physical pages
 * (a device's registers or buffer) into it.  The kit records what each
 * area was given; a program's own mappings are the machine's. */
#ifndef PLATFORM_LINUX_MM_H
#define PLATFORM_LINUX_MM_H

#include "asm/memory.h"
#include "asm/page.h"
#include "linux/fs.h"
#include "linux/gfp.h"
#include "linux/types.h"

/* addr rounded up to a whole page. */
#define PAGE_ALIGN(addr) (((addr) + PAGE_SIZE - 1) & PAGE_MASK)

/* Protection and cacheability of a mapping's pages. */
typedef unsigned long pgprot_t;
#define pgprot_val(x) (x)
#define __pgprot(x) (x)
/* The bits that say how a page is cached (the target's L_PTE_MT_*). */
#define KX_PTE_MT_MASK (0x0fUL << 2)
#define KX_PTE_MT_UNCACHED (0x00UL << 2)
#define KX_PTE_MT_BUFFERABLE (0x01UL << 2)
#define pgprot_noncached(prot) \
	__pgprot((pgprot_val(prot) & ~KX_PTE_MT_MASK) | KX_PTE_MT_UNCACHED)
#define pgprot_writecombine(prot) \
	__pgprot((pgprot_val(prot) & ~KX_PTE_MT_MASK) | KX_PTE_MT_BUFFERABLE)

/* vm_flags */
#define VM_READ 0x00000001UL
#define VM_WRITE 0x00000002UL
#define VM_EXEC 0x00000004UL
#define VM_SHARED 0x00000008UL
#define VM_MAYREAD 0x00000010UL
#define VM_MAYWRITE 0x00000020UL
#define VM_MAYEXEC 0x00000040UL
#define VM_MAYSHARE 0x00000080UL
#define VM_IO 0x00004000UL /* a device's memory: no core dump, no swap */
#define VM_DONTCOPY 0x00020000UL
#define VM_DONTEXPAND 0x00040000UL
#define VM_RESERVED 0x00080000UL
#define VM_PFNMAP 0x00000400UL /* pages given by frame number */

struct vm_area_struct;
struct vm_fault;

struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
	int (*fault)(struct vm_area_struct *vma, struct vm_fault *vmf);
};

/* One mapping of the process: [vm_start, vm_end), of the file's pages
 * from vm_pgoff on. */
struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	pgprot_t vm_page_prot;
	unsigned long vm_flags;
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;
	struct file *vm_file;
	void *vm_private_data;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Maps size bytes of frames from pfn on at addr of the area, marking it
 * VM_IO | VM_RESERVED | VM_PFNMAP: 0, or -EINVAL when addr or size is no
 * whole page or the range is not inside the area. */
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr,
		    unsigned long pfn, unsigned long size, pgprot_t prot);

#ifdef __cplusplus
}
#endif

/* The target maps device memory as it maps RAM. */
#define io_remap_pfn_range remap_pfn_range

#endif /* PLATFORM_LINUX_MM_H */
