/*
 * Writes the drivers' channels and bindings as Graphviz text in passes over one channel list:
 * source nodes, destination nodes, then edges. Both ends keep their own record of a binding, so
 * edges come first from what sources feed, then from what destinations take. Nothing here calls
 * ref::refresh(), so flags and bindings are drawn as last left.
 */
#include "dot.h"

#include <algorithm>
#include <vector>

#include "drivers/ref_driver.h"
#include "parse.h"

namespace sim
{

namespace
{

std::string node(const ref::chan &c)
{
	std::string label = std::string(c.name) + "\\n" + hex(c.id);
	media_pic_size size = c.registered ? c.size : c.default_size;
	label += "\\n" + std::to_string(size.width) + "x" +
		 std::to_string(size.height);
	std::string style;
	if (!c.registered)
		style = ", style=dashed, fontcolor=gray40";
	else if (c.forgotten)
		style = ", style=dashed";
	std::string holder;
	// Tested first because a channel that stands back is usually unregistered too, and the
	// holder's name says more.
	if (ref::stands_back(c, &holder))
		label += "\\nstands back for " + holder;
	else if (!c.registered)
		label += "\\nnot registered";
	else if (c.forgotten)
		label += "\\ncleared by open";
	return "    " + std::string(c.name) + " [label=\"" + label + "\"" +
	       style + "];\n";
}

} /* namespace */

std::string bindings_dot()
{
	std::string g = "digraph media_process {\n"
			"  rankdir=LR;\n"
			"  node [shape=box, fontname=\"monospace\"];\n";
	g += "  subgraph cluster_sources {\n    label=\"VPU (sources)\";\n";
	for (const ref::chan *c : ref::channels())
		if (c->source)
			g += node(*c);
	g += "  }\n";
	g += "  subgraph cluster_destinations {\n    label=\"encoder, VOU, "
	     "auxiliary (destinations)\";\n";
	for (const ref::chan *c : ref::channels())
		if (!c->source)
			g += node(*c);
	g += "  }\n";

	/* Destinations of loaded modules: a node each, named by its module,
	 * fed by the VPU channels that hold it. */
	std::vector<std::string> modules;
	for (const ref::chan *src : ref::channels()) {
		// Empty for a source that feeds nothing or feeds a reference channel; the next loop
		// handles those.
		std::string module =
			src->source ? ref::module_of(src->feeds) : "";
		if (module.empty())
			continue;
		// Two sources feeding one module give one node and two edges.
		if (std::find(modules.begin(), modules.end(), module) ==
		    modules.end()) {
			modules.push_back(module);
			g += "  \"" + module + "\" [label=\"" + module +
			     "\\n(loaded module)\", style=bold];\n";
		}
		g += "  " + std::string(src->name) + " -> \"" + module +
		     "\";\n";
	}

	for (const ref::chan *src : ref::channels()) {
		if (!src->source || !src->feeds)
			continue;
		const ref::chan *dst = ref::owner_of(src->feeds);
		if (!dst)
			continue;
		// If vpu0 feeds enc0 but enc0 takes nothing, the edge is dashed and labelled "vpu0 only".
		if (dst->takes == src->table)
			g += "  " + std::string(src->name) + " -> " +
			     dst->name + ";\n";
		else
			g += "  " + std::string(src->name) + " -> " +
			     dst->name + " [style=dashed, label=\"" +
			     src->name + " only\"];\n";
	}
	/* Destinations that hold a source which does not feed them. */
	for (const ref::chan *dst : ref::channels()) {
		if (dst->source || !dst->takes)
			continue;
		const ref::chan *src = ref::owner_of(dst->takes);
		// When both ends agree the loop above has drawn the edge, so drawing it here would double
		// it.
		if (src && src->feeds != dst->table)
			g += "  " + std::string(src->name) + " -> " +
			     dst->name + " [style=dashed, label=\"" +
			     dst->name + " only\"];\n";
	}
	return g + "}\n";
}

} /* namespace sim */
