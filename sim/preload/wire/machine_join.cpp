/* Joining a machine by its name. */
#include "machine_join.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "machine_paths.h"
#include "wire.h"

namespace machine_join
{

int join(const std::string &name, std::string &error)
{
	if (!machine_paths::valid_name(name)) {
		error = "a machine's name is letters, digits, '.', '_' and "
			"'-' ('.' and '-' not first), at most 64: " +
			name;
		return -1;
	}
	std::string base = machine_paths::user_dir(error);
	if (base.empty())
		return -1;
	std::string path = machine_paths::socket_path(base + "/" + name);
	int s = wire::join(path.c_str(), wire::ROLE_SIMULATOR);
	if (s < 0)
		error = machine_paths::join_error(name, errno);
	return s;
}

int run_line(int sock, const std::string &line, const std::string &where,
	     bool echo, std::ostream &out, std::ostream &err, bool *quit)
{
	wire::sim_request rq = {};
	rq.h.op = wire::OP_SIM_LINE;
	rq.echo = echo;
	std::string text = where + '\0' + line;
	if (sizeof(rq) + text.size() > wire::max_packet) {
		err << (where.empty() ? "" : where + ": ")
		    << "the line is too long\n";
		return 0;
	}
	if (wire::send_packet2(sock, &rq, sizeof(rq), text.data(),
			       text.size()) < 0)
		return -1;
	std::vector<char> buf(wire::max_packet);
	for (;;) {
		ssize_t n = wire::recv_packet(sock, buf.data(), buf.size());
		wire::sim_reply rp;
		if (n < (ssize_t)sizeof(rp))
			return -1;
		memcpy(&rp, buf.data(), sizeof(rp));
		if (rp.h.op != wire::OP_REPLY ||
		    (size_t)n != sizeof(rp) + rp.out_len + rp.err_len)
			return -1;
		out.write(buf.data() + sizeof(rp), rp.out_len);
		err.write(buf.data() + sizeof(rp) + rp.out_len, rp.err_len);
		if (!rp.more) {
			out.flush();
			err.flush();
			*quit = rp.quit != 0;
			return rp.ok ? 1 : 0;
		}
	}
}

} /* namespace machine_join */
