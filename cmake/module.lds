/* The module's relocatable link: its code in one section of its own,
 * kx_module_text, so that the final link gives its bounds
 * (__start_kx_module_text, __stop_kx_module_text) and a fault report can
 * tell the module's code from the rest of the program.  Only the plain
 * text sections are gathered: a section of a group (an inline function,
 * or code that instrumentation ties to its own tables) keeps its group and
 * its name, since merging it would carry the whole of the module's code
 * into that group.  Everything else keeps its input sections' names. */
SECTIONS
{
	kx_module_text : {
		*(.text .text.unlikely .text.hot .text.startup .text.exit .text.split)
	}
}
