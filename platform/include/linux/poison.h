/* Values written over freed links, so that a use after the removal
 * faults, and that the list checks recognise. */
#ifndef PLATFORM_LINUX_POISON_H
#define PLATFORM_LINUX_POISON_H

#define LIST_POISON1 ((void *)0x00100100)
#define LIST_POISON2 ((void *)0x00200200)

#endif /* PLATFORM_LINUX_POISON_H */
