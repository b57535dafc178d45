/* An object that allocates as user-space code does: the import check must
 * refuse it. */
#include <stdlib.h>
#include <string.h>

char *module_imports_probe(const char *name)
{
	char *copy = malloc(strlen(name) + 1);
	if (copy)
		strcpy(copy, name);
	return copy;
}
