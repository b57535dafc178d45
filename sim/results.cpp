/*
 * Turns numeric results and control command codes into names for printing. Both lookups scan a
 * small fixed table from the top and give null when nothing matches; result_text builds on
 * result_name and always gives some text.
 */
#include "results.h"

#include "media_process.h"

namespace sim
{

namespace
{

// code is a long so that one type serves both the signed results and the command codes.
struct named {
	long code;
	const char *name;
};

const named result_names[] = {
	{ MEDIA_ERR_FAILED, "MEDIA_ERR_FAILED" },
	{ MEDIA_ERR_NULL_PTR, "MEDIA_ERR_NULL_PTR" },
	{ MEDIA_ERR_BAD_PARAM, "MEDIA_ERR_BAD_PARAM" },
	{ MEDIA_ERR_BAD_CHAN, "MEDIA_ERR_BAD_CHAN" },
	{ MEDIA_ERR_BIND_ILLEGAL, "MEDIA_ERR_BIND_ILLEGAL" },
	{ MEDIA_ERR_NO_MEM, "MEDIA_ERR_NO_MEM" },
	{ MEDIA_ERR_NOT_FOUND, "MEDIA_ERR_NOT_FOUND" },
	/* The kernel's, as the module, the host kit and drivers return
	 * them (the target's numbers). */
	{ -1, "EPERM" },
	{ -2, "ENOENT" },
	{ -5, "EIO" },
	{ -6, "ENXIO" },
	{ -8, "ENOEXEC" },
	{ -9, "EBADF" },
	{ -11, "EAGAIN" },
	{ -12, "ENOMEM" },
	{ -14, "EFAULT" },
	{ -16, "EBUSY" },
	{ -17, "EEXIST" },
	{ -19, "ENODEV" },
	{ -22, "EINVAL" },
	{ -25, "ENOTTY" },
	{ -28, "ENOSPC" },
};

const named command_names[] = {
	{ MEDIA_IOC_BIND, "MEDIA_IOC_BIND" },
	{ MEDIA_IOC_UNBIND, "MEDIA_IOC_UNBIND" },
	{ MEDIA_IOC_GETBIND, "MEDIA_IOC_GETBIND" },
	{ MEDIA_IOC_GET_VERSION, "MEDIA_IOC_GET_VERSION" },
};

} /* namespace */

const char *result_name(long code)
{
	for (const named &n : result_names)
		if (n.code == code)
			return n.name;
	return nullptr;
}

std::string result_text(long code)
{
	std::string text = std::to_string(code);
	// Zero is success and stays a bare number; without this it would be labelled a driver code.
	if (code == 0)
		return text;
	if (const char *name = result_name(code))
		return text + " " + name;
	return text + " (driver code)";
}

const char *command_name(uint32_t code)
{
	// Compared as 32 bits: where long is 32 bits wide, a command code with its top bit set is held
	// as a negative number, and the cast restores it.
	for (const named &n : command_names)
		if ((uint32_t)n.code == code)
			return n.name;
	return nullptr;
}

} /* namespace sim */
