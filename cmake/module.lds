/* The module's relocatable link: all of its code in one section of its
 * own, kx_module_text, so that the final link gives its bounds
 * (__start_kx_module_text, __stop_kx_module_text) and a fault report can
 * tell the module's code from the rest of the program.  Everything else
 * keeps its input sections' names. */
SECTIONS
{
	kx_module_text : { *(.text .text.*) }
}
