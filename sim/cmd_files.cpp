/* Files: the status file read whole, and reads and writes on any file. */
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "commands.h"
#include "media_host.h"
#include "parse.h"
#include "results.h"

namespace sim
{

namespace
{

// Runs the cat, read, write, poll and mmap commands on the machine's files. A handler parses its
// words first, so that a bad count or number throws before anything is opened. It then builds a
// file_arg, which borrows an open descriptor or opens a file for the length of the command, makes
// its host call and reports the result to the session. Details are flushed before the handler
// returns, because the file_arg destructor reports its close after them. The table at the end ties
// the command words to the handlers.
const unsigned long max_count = 1 << 20;
// Lies in the first page, which never maps, so a write from here finds no readable byte.
const unsigned long bad_address = 0x10;

/* A descriptor number, or a file that the command opens and closes
 * itself, showing both calls unless told to be quiet. */
class file_arg
{
public:
	// The first character decides: "4" is a descriptor the session already has, while "proc" or
	// "/dev/x" is opened here. An empty word becomes the control device through file_path.
	file_arg(session &s, const std::string &word, bool show = true)
	    : s_(s), show_(show)
	{
		if (!word.empty() && isdigit((unsigned char)word[0])) {
			fd_ = s.open_fd(word);
			return;
		}
		// Naming dev here is a real open of the control device and clears the module's channel
		// tables; a descriptor number avoids that. The new descriptor is not entered in s.fds.
		fd_ = open_file(s, file_path(word), show);
		// Stays false after a failed open or for a borrowed descriptor, so the destructor closes
		// just what this object opened.
		own_ = fd_ >= 0;
		if (show)
			s.flush_details();
	}
	~file_arg()
	{
		if (!own_)
			return;
		int ret = host_close(fd_);
		if (show_)
			s_.result("close(" + std::to_string(fd_) +
				  ") = " + result_text(ret));
	}
	// A copy would close the same descriptor a second time.
	file_arg(const file_arg &) = delete;
	file_arg &operator=(const file_arg &) = delete;

	bool ok() const { return fd_ >= 0; }
	int fd() const { return fd_; }

private:
	session &s_;
	bool show_;
	int fd_ = -1;
	bool own_ = false;
};

// The limit is inclusive: 1048576 passes, 1048577 throws. It bounds the buffers that read and
// write allocate.
unsigned long parse_count(const std::string &word)
{
	uint32_t n = parse_u32(word);
	if (n > max_count)
		throw input_error("a count is at most " +
				  std::to_string(max_count));
	return n;
}

/* Bytes as text lines, each behind "| "; other bytes as \xHH. */
void show_bytes(session &s, const std::string &data)
{
	std::string line;
	for (size_t i = 0; i < data.size(); i++) {
		// isprint is undefined for negative values, which a plain char of 0x80 or above may have.
		unsigned char c = (unsigned char)data[i];
		if (c == '\n') {
			s.detail("| " + line);
			line.clear();
		} else if (isprint(c) || c == '\t') {
			line += (char)c;
		} else {
			char buf[8];
			snprintf(buf, sizeof(buf), "\\x%02x", c);
			line += buf;
		}
	}
	// Data ending in a newline leaves line empty here. "ok\nab" gives "| ok" and then "| ab   (no
	// newline)".
	if (!line.empty())
		s.detail("| " + line + "   (no newline)");
}

void cmd_cat(session &s, const args &a)
{
	// Quiet, so that the output is the file's text alone; open_file still reports an open that
	// fails.
	file_arg f(s, a.empty() ? "proc" : a[0], false);
	if (!f.ok())
		return;
	char buf[4096];
	std::string text;
	long n;
	while ((n = host_read(f.fd(), buf, sizeof(buf))) > 0)
		text.append(buf, (size_t)n);
	// Text read before an error is still printed, ahead of the error's result line.
	s.out << text;
	if (n < 0)
		s.result("read(" + std::to_string(f.fd()) +
			 ", 4096) = " + result_text(n));
}

void cmd_read(session &s, const args &a)
{
	unsigned long count = a.size() > 1 ? parse_count(a[1]) : 4096;
	file_arg f(s, a[0]);
	if (!f.ok())
		return;
	std::string buf(count, '\0');
	long n;
	{
		/* A device's read may sleep in its driver (until a frame is
		 * done): the session is free for others meanwhile, as it is
		 * during a sleep. */
		struct host_stat st;
		// The octal mask picks the file type from the mode, and 0020000 is a character device. If
		// host_fstat fails, st is not looked at and the read takes the plain path.
		bool device = host_fstat(f.fd(), &st) == 0 &&
			      (st.mode & 0170000) == 0020000;
		if (device) {
			// Lives for this block only, so the wait is over before the result is written to the
			// session.
			session_wait during(s);
			n = host_read(f.fd(), &buf[0], count);
		} else {
			n = host_read(f.fd(), &buf[0], count);
		}
	}
	s.result("read(" + std::to_string(f.fd()) + ", " +
		 std::to_string(count) +
		 ") = " + (n >= 0 ? std::to_string(n) : result_text(n)));
	if (n > 0)
		show_bytes(s, buf.substr(0, (size_t)n));
	s.flush_details();
}

std::string quoted(const std::string &data)
{
	std::string q;
	// The cut comes before escaping: 33 bytes show the first 32 and "...", and escapes may make
	// the text longer than 32.
	for (char c : data.substr(0, 32)) {
		if (c == '\n')
			q += "\\n";
		else if (c == '"' || c == '\\')
			q += std::string("\\") + c;
		else
			q += c;
	}
	return "\"" + q + "\"" + (data.size() > 32 ? "..." : "");
}

/* A descriptor, dev, proc or a path: what read and write take first. */
bool names_file(const std::string &word)
{
	// Only absolute paths count, so "write hello" sends hello to the status file. A leading digit
	// means a descriptor: "write 5 apples" writes "apples" to 5, and text that starts with a digit
	// needs the file named first.
	return !word.empty() &&
	       (isdigit((unsigned char)word[0]) || word[0] == '/' ||
		word == "dev" || word == "device" || word == "proc" ||
		word == "status");
}

/* write [FD|FILE] TEXT... | -n COUNT | -bad COUNT; the status file when
 * no file is named, since it is the one that takes writes. */
void cmd_write(session &s, const args &given)
{
	args a = given;
	std::string file = "proc";
	if (!a.empty() && names_file(a[0])) {
		file = a[0];
		a.erase(a.begin());
	}
	std::string data;
	bool bad = false;
	if (!a.empty() && (a[0] == "-n" || a[0] == "-bad")) {
		if (a.size() != 2)
			throw input_error(a[0] + " takes one count");
		// With -bad these bytes are never sent; they only carry the length to write_file.
		data.assign(parse_count(a[1]), 'x');
		bad = a[0] == "-bad";
	} else {
		for (size_t i = 0; i < a.size(); i++)
			data += (i ? " " : "") + a[i];
	}
	write_file(s, file, data, bad);
}

/* The events of a poll mask by name, "POLLIN|POLLOUT". */
std::string poll_names(int mask)
{
	static const struct {
		int bit;
		const char *name;
	} names[] = { { 0x1, "POLLIN" },       { 0x2, "POLLPRI" },
		      { 0x4, "POLLOUT" },      { 0x8, "POLLERR" },
		      { 0x10, "POLLHUP" },     { 0x20, "POLLNVAL" },
		      { 0x40, "POLLRDNORM" },  { 0x80, "POLLRDBAND" },
		      { 0x100, "POLLWRNORM" }, { 0x200, "POLLWRBAND" } };
	// 0x41 gives "POLLIN|POLLRDNORM". A bit outside the table is dropped here, but cmd_poll prints
	// the whole mask in hex beside the names.
	std::string text;
	for (const auto &n : names)
		if (mask & n.bit)
			text += (text.empty() ? "" : "|") + std::string(n.name);
	return text.empty() ? "none" : text;
}

/* poll FD|FILE [EVENTS MS] */
void cmd_poll(session &s, const args &a)
{
	if (a.size() == 2)
		throw input_error("give the events and the milliseconds");
	int events = a.size() > 2 ? (int)parse_u32(a[1]) : 0;
	// -1 is matched as text, since parse_u32 yields unsigned values.
	long ms =
		a.size() > 2 ? (a[2] == "-1" ? -1L : (long)parse_u32(a[2])) : 0;
	file_arg f(s, a[0]);
	if (!f.ok())
		return;
	int mask = a.size() > 2 ? host_poll_wait(f.fd(), events, ms)
				: host_poll(f.fd());
	s.result("poll(" + std::to_string(f.fd()) + ") = " +
		 (mask >= 0 ? hex((uint32_t)mask) + " " + poll_names(mask)
			    : result_text(mask)));
	s.flush_details();
}

/* The first bytes of each page of a view, in hex. */
void show_pages(session &s, const void *view, unsigned long length)
{
	const unsigned long page = 4096, shown = 16;
	// Needs 16 readable bytes at the start of each page; a length of 8192 gives lines for pages 0
	// and 1.
	for (unsigned long at = 0; at < length; at += page) {
		const auto *b = static_cast<const uint8_t *>(view) + at;
		std::string line = "page " + std::to_string(at / page) + ":";
		for (unsigned long i = 0; i < shown; i++) {
			// Exactly a blank, two digits and the terminator.
			char hexbyte[4];
			snprintf(hexbyte, sizeof(hexbyte), " %02x", b[i]);
			line += hexbyte;
		}
		s.detail(line);
	}
}

/* mmap FD|FILE LENGTH [PGOFF] [ro] [show] */
void cmd_mmap(session &s, const args &given)
{
	args a = given;
	bool show = false, writable = true;
	// Options are taken from the end, show before ro, so they must be written "ro show". In the
	// other order, show stays behind among the positional words.
	if (!a.empty() && a.back() == "show") {
		show = true;
		a.pop_back();
	}
	if (!a.empty() && a.back() == "ro") {
		writable = false;
		a.pop_back();
	}
	if (a.size() < 2 || a.size() > 3)
		throw input_error("give a file, a length and a page offset");
	unsigned long length = parse_count(a[1]);
	unsigned long pgoff = a.size() > 2 ? parse_u32(a[2]) : 0;
	file_arg f(s, a[0]);
	if (!f.ok())
		return;
	unsigned long pfn = 0;
	void *view = nullptr;
	// With show the area stays mapped so that its bytes can be read; otherwise only the frame
	// number at its start comes back.
	int ret = show ? host_mmap_view(f.fd(), length, pgoff, writable, &view)
		       : host_mmap(f.fd(), length, pgoff, writable, &pfn);
	s.result("mmap(" + std::to_string(f.fd()) + ", " +
		 std::to_string(length) + ", page " + std::to_string(pgoff) +
		 (writable ? "" : ", read-only") + ") = " + result_text(ret));
	if (ret == 0 && show) {
		/* The driver's own bytes, then the area goes again. */
		show_pages(s, view, length);
		// Must follow show_pages, which reads through view.
		host_munmap(view, length);
	} else if (ret == 0) {
		s.detail(pfn == ~0ul ? "nothing mapped at the start"
				     : "page frame " + hex(pfn) +
					       " mapped at the start");
	}
	s.flush_details();
}

} /* namespace */

void write_file(session &s, const std::string &file, const std::string &data,
		bool bad_address_instead)
{
	const void *from = data.data();
	std::string shown = quoted(data);
	if (bad_address_instead) {
		from = (const void *)bad_address;
		shown = hex(bad_address);
	}
	file_arg f(s, file);
	if (!f.ok())
		return;
	// The length is that of data even when from is the bad address, so the call differs from a
	// good write in its address alone.
	long n = host_write(f.fd(), from, data.size());
	s.result("write(" + std::to_string(f.fd()) + ", " + shown + ", " +
		 std::to_string(data.size()) +
		 ") = " + (n >= 0 ? std::to_string(n) : result_text(n)));
	s.flush_details();
}

const command_family &file_commands()
{
	// Built on the first call and shared afterwards. The two numbers in an entry are the fewest
	// and most words it takes, -1 for no limit; cmd_read and cmd_poll use a[0] unchecked and rely
	// on their minimum of 1.
	static const command_family f = {
		"The status file " MEDIA_PROC_PATH " and other files",
		{
			{ "cat", "status", "cat [FILE]",
			  "read a whole file (the status file)", 0, 1, cmd_cat,
			  "FILE is proc (the status file), dev (the control "
			  "device) or a path;\nthe command opens it, reads to "
			  "the end and closes it." },
			{ "read", "", "read FD|FILE [COUNT]",
			  "one read of COUNT bytes (4096)", 1, 2, cmd_read },
			{ "write", "",
			  "write [FD|FILE] TEXT... | -n COUNT | -bad COUNT",
			  "write text or COUNT bytes (-bad: bad address)", 0,
			  -1, cmd_write,
			  "Without FD or FILE it writes to the status file. "
			  "The words of TEXT\nare written with one blank "
			  "between them and no newline;\nquote them to keep "
			  "blanks ('a  b', or $'a  b\\n' with a newline). The "
			  "status\nfile takes up to 255 bytes: write proc -n "
			  "256 gives -5 EIO and a log line." },
			{ "poll", "", "poll FD|FILE [EVENTS MS]",
			  "the events the file's poll reports, or waits for", 1,
			  3, cmd_poll,
			  "A file without a poll operation is ready both ways "
			  "(POLLIN|POLLOUT|\nPOLLRDNORM|POLLWRNORM). Without "
			  "EVENTS the command does not wait; with\nthem (a "
			  "number, 0x1 POLLIN, 0x4 POLLOUT) it waits up to MS "
			  "milliseconds\non the machine's clock (-1: no "
			  "limit) and gives the events found, 0 when\nthe "
			  "time ran out. Virtual time moves on while it "
			  "waits." },
			{ "mmap", "", "mmap FD|FILE LENGTH [PGOFF] [ro] [show]",
			  "run the file's mmap on an area of LENGTH bytes", 2,
			  5, cmd_mmap,
			  "LENGTH is a whole number of 4096-byte pages, PGOFF "
			  "the file's page to\nstart at (0); ro asks for a "
			  "read-only mapping. The area is closed again at\n"
			  "once: the command shows the page frame the driver "
			  "mapped at its start,\nor with show the first 16 "
			  "bytes of each page as a program's mapping\nwould "
			  "read them." },
		},
	};
	return f;
}

} /* namespace sim */
