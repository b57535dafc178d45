// A Go program, which makes its system calls itself (no C library, no
// dynamic linker): it opens the control device and the status file,
// asks the module's version and binds, reads the status file and seeks
// in it, and reads and writes the device at an offset.  Each
// check prints one line; any that fails makes the exit status 1.
package main

import (
	"fmt"
	"os"
	"strings"
	"syscall"
	"unsafe"
)

const (
	device        = "/dev/media_process"
	statusFile    = "/proc/driver/media_process"
	iocBind       = 0xc0044d00
	iocGetBind    = 0xc0044d02
	iocGetVersion = 0xc0044d03
)

var failures int

func check(what string, got, want int64) {
	fmt.Printf("%-44s %d\n", what, got)
	if got != want {
		fmt.Fprintf(os.Stderr, "FAIL %s: got %d, want %d\n", what, got, want)
		failures++
	}
}

func ioctl(fd int, cmd uintptr, arg unsafe.Pointer) int64 {
	_, _, e := syscall.Syscall(syscall.SYS_IOCTL, uintptr(fd), cmd, uintptr(arg))
	if e != 0 {
		return -int64(e)
	}
	return 0
}

func boolean(b bool) int64 {
	if b {
		return 1
	}
	return 0
}

func errno(err error) int64 {
	if e, ok := err.(syscall.Errno); ok {
		return -int64(e)
	}
	if err != nil {
		return -1
	}
	return 0
}

// Seeks in the status file and positioned calls on the device, each the
// module's answer (a 32-bit program's seek is _llseek, its pread
// pread64 with the offset in two words).
func seeks(dev int, text []byte) {
	fd, err := syscall.Open(statusFile, syscall.O_RDONLY|syscall.O_CLOEXEC, 0)
	check("open the status file again", boolean(err == nil), 1)
	buf := make([]byte, 16)
	n, _ := syscall.Read(fd, buf)
	check("  read 16", int64(n), 16)
	at, err := syscall.Seek(fd, 0, 1)
	check("  seek: where the read ended", at, 16)
	at, err = syscall.Seek(fd, 5, 0)
	check("  seek to 5", at, 5)
	n, _ = syscall.Read(fd, buf[:8])
	check("  read 8 from there", int64(n), 8)
	check("  the bytes from 5", boolean(len(text) > 13 && string(buf[:8]) == string(text[5:13])), 1)
	_, err = syscall.Seek(fd, -1, 0)
	check("  seek before the start", errno(err), -int64(syscall.EINVAL))
	syscall.Close(fd)
	_, err = syscall.Pread(dev, buf, 0)
	check("pread on the device: the module's refusal", errno(err), -int64(syscall.EINVAL))
	_, err = syscall.Pwrite(dev, buf, 1<<33)
	check("pwrite far out on the device: the module's refusal", errno(err), -int64(syscall.EINVAL))
}

func main() {
	fd, err := syscall.Open(device, syscall.O_RDWR|syscall.O_CLOEXEC, 0)
	check("open the control device", boolean(err == nil), 1)
	var st syscall.Stat_t
	check("fstat: a character device",
		boolean(syscall.Fstat(fd, &st) == nil && st.Mode&syscall.S_IFMT == syscall.S_IFCHR), 1)
	check("stat of the status file: regular, size 0",
		boolean(syscall.Stat(statusFile, &st) == nil && st.Mode&syscall.S_IFMT == syscall.S_IFREG && st.Size == 0), 1)
	var version struct {
		buildDate uint32
		sw, hw    int32
	}
	check("version", ioctl(fd, iocGetVersion, unsafe.Pointer(&version)), 0)
	check("  sw_version", int64(version.sw), 26)
	bind := [2]uint32{0x100, 0x100}
	check("bind 0x100 0x100", ioctl(fd, iocBind, unsafe.Pointer(&bind)), 0)
	query := [2]uint32{0x100, 0}
	check("getbind 0x100", ioctl(fd, iocGetBind, unsafe.Pointer(&query)), 0)
	check("  bound to", int64(query[1]), 0x100)
	text, err := os.ReadFile(statusFile)
	check("the status file read", boolean(err == nil), 1)
	check("  VPU channel 0 bound", boolean(strings.Contains(string(text), "VPU CHAN 0 BIND WITH")), 1)
	seeks(fd, text)
	syscall.Close(fd)
	if failures != 0 {
		os.Exit(1)
	}
}
