// The POSIX platform layer's port list, on a made-up /dev and /sys, and
// its reasons for a port that does not open, on real devices.
#include <regex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "clock.h"
#include "port_listing_posix.h"
#include "processes.h"
#include "test_support.h"

namespace {

// Needs a shell: the path goes in single quotes, so it must hold none itself. With -p, parents are
// made too and an existing folder is no error, so calls may overlap. A failed ASSERT in this
// helper leaves only the helper; the calling test records the failure but goes on.
void Dir(const std::string &path)
{
    ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0);
}

// The target is stored as written and not checked, so a link may dangle. A relative target counts
// from the folder that holds the link, not from the working directory.
void Link(const std::string &target, const std::string &path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

void Text(const std::string &path, const std::string &text)
{
    ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end())));
}

// Builds a fresh tree under root for each test, with sys and dev side by side, so the listing runs
// without real hardware and its results don't depend on the machine.
class StationPortList : public ::testing::Test {
  protected:
    void SetUp() override
    {
        root = MakeTempDir("/tmp/station_ports_");
        ASSERT_FALSE(root.empty());
        std::string sys = root + "/sys", dev = root + "/dev";
        // A USB adapter: the tty's device under the interface under the USB device.
        std::string usb = sys + "/devices/usb1/1-2";
        // Creates the USB device's folder on the way, which the attribute files written below
        // need.
        Dir(usb + "/1-2:1.0/ttyUSB0");
        Dir(sys + "/bus/usb-serial/drivers/ftdi_sio");
        Text(usb + "/idVendor", "0403\n");
        Text(usb + "/idProduct", "6001\n");
        Text(usb + "/serial", "A50285BI\n");
        Text(usb + "/manufacturer", "FTDI\n");
        Text(usb + "/product", "FT232R USB UART\n");
        Link("../../../../bus/usb-serial/drivers/ftdi_sio", usb + "/1-2:1.0/ttyUSB0/driver");
        Link("../../../../bus/usb-serial", usb + "/1-2:1.0/ttyUSB0/subsystem");
        // A legacy port the kernel lists with no UART behind it (type 0), a
        // real one on the board behind the serial core's port device, and a
        // virtual terminal.
        Dir(sys + "/devices/platform/serial8250/serial8250:0/serial8250:0.1");
        Dir(sys + "/devices/pnp0/00:05/00:05:0/00:05:0.0");
        Dir(sys + "/bus/pnp/drivers/serial");
        Dir(sys + "/bus/serial-base/drivers/port");
        Link("../../../bus/pnp/drivers/serial", sys + "/devices/pnp0/00:05/driver");
        // The nearest driver link above ttyS1 names only the serial core's "port"; the one wanted,
        // "serial", hangs two levels higher, on 00:05. The test expects "serial", so a search that
        // stops at the first driver found fails.
        Link("../../../../../bus/serial-base/drivers/port", sys + "/devices/pnp0/00:05/00:05:0/00:05:0.0/driver");
        // Of the four, tty0 gets no device link, and neither it nor ttyS0 gets a file in the
        // made-up /dev.
        for (const char *tty : {"ttyUSB0", "ttyS0", "ttyS1", "tty0"})
            Dir(sys + "/class/tty/" + tty);
        Text(sys + "/class/tty/ttyS0/type", "0\n");
        Text(sys + "/class/tty/ttyS1/type", "4\n");
        Link("../../../devices/usb1/1-2/1-2:1.0/ttyUSB0", sys + "/class/tty/ttyUSB0/device");
        Link("../../../devices/platform/serial8250/serial8250:0/serial8250:0.1", sys + "/class/tty/ttyS0/device");
        Link("../../../devices/pnp0/00:05/00:05:0/00:05:0.0", sys + "/class/tty/ttyS1/device");
        Dir(dev + "/serial/by-id");
        Dir(dev + "/serial/by-path");
        // Plain empty files stand in for the device nodes, since making real ones needs root. The
        // listing must therefore not insist on character devices.
        Text(dev + "/ttyUSB0", "");
        Text(dev + "/ttyS1", "");
        Link("../../ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        Link("../../ttyUSB0", dev + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    }
    void TearDown() override
    {
        RemoveTree(root);
    }
    std::string root;
};

// Four ttys go in and two come out, ttyS1 ahead of ttyUSB0. The USB texts arrive without their
// newlines: "0403\n" and "6001\n" join to "0403:6001", manufacturer and product join with a space,
// and by-id names precede by-path names.
TEST_F(StationPortList, UsbAdapterWithStableNamesAndABoardPort)
{
    std::vector<SerialPortInfo> ports = ListPortsUnder(root + "/dev", root + "/sys");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].device, root + "/dev/ttyS1");
    EXPECT_EQ(ports[0].driver, "serial");
    EXPECT_TRUE(ports[0].usbId.empty());
    EXPECT_TRUE(ports[0].stableNames.empty());
    const SerialPortInfo &usb = ports[1];
    EXPECT_EQ(usb.device, root + "/dev/ttyUSB0");
    EXPECT_EQ(usb.usbId, "0403:6001");
    EXPECT_EQ(usb.serialNumber, "A50285BI");
    EXPECT_EQ(usb.driver, "ftdi_sio");
    EXPECT_EQ(usb.description, "FTDI FT232R USB UART");
    EXPECT_EQ(usb.stableNames,
              (std::vector<std::string>{root + "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                                        root + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}));
}

TEST_F(StationPortList, NoSysfsMeansNoPorts)
{
    // The made-up /dev still holds ttyS1 and ttyUSB0 here, so an empty list shows that ports are
    // found through sysfs, not by scanning /dev.
    EXPECT_TRUE(ListPortsUnder(root + "/dev", root + "/nothing").empty());
}

TEST(StationOpenFailure, ReasonsInTheOperatorsWords)
{
    std::string dir = MakeTempDir("/tmp/station_open_");
    ASSERT_FALSE(dir.empty());
    Text(dir + "/plain", "x");
    Link(dir + "/ttyGone", dir + "/by-id-link");
    struct Case {
        std::string port, reason;
    };
    // The last case is a bare name, which the answer must show with /dev/ in front.
    const Case cases[] = {
        {dir + "/ttyNone", "missing: " + dir + "/ttyNone does not exist"},
        {dir + "/by-id-link", "missing: " + dir + "/by-id-link links to " + dir + "/ttyGone, which is gone"},
        {dir + "/plain", "not a serial port: " + dir + "/plain is no character device"},
        {"/dev/null", "not a serial port: /dev/null is no terminal device"},
        {"ttyNoSuchPort", "missing: /dev/ttyNoSuchPort does not exist"},
    };
    // Compares only the start of each answer, so more advice may follow the reason; an answer
    // shorter than the reason still fails.
    for (const Case &c : cases)
        EXPECT_EQ(StationDescribeOpenFailure(c.port).substr(0, c.reason.size()), c.reason);
    RemoveTree(dir);
}

// Why path does not open, asked by a child that has given up root (when
// the test runs as root).
std::string ReasonForAnotherUser(const std::string &path)
{
    int answer[2];
    if (pipe(answer) != 0)
        return "";
    pid_t child = fork();
    if (child == 0) {
        unsetenv("SUDO_USER");
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. If either step fails the child writes nothing, and the caller gets an empty
        // reason that matches no expectation.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        std::string reason = StationDescribeOpenFailure(path);
        ssize_t written = write(answer[1], reason.data(), reason.size());
        _exit(written == ssize_t(reason.size()) ? 0 : 1);
    }
    // The parent's own write end must be closed before reading, or read would never report the end
    // of the pipe.
    close(answer[1]);
    std::string reason;
    char buffer[512];
    for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) > 0;)
        reason.append(buffer, size_t(got));
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return reason;
}

// A device its group may use: join the group, which names the user at the
// station. A device of root's alone: the udev rule. (As root, devices made
// for the test; otherwise a terminal made unreadable.)
TEST(StationOpenFailure, NoPermissionNamesTheGroupAndTheUser)
{
    if (getuid() != 0) {
        // The master stays open until the answer is in, because the slave's path lasts only as
        // long as the master does.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        std::string slave = ptsname(master);
        ASSERT_EQ(chmod(slave.c_str(), 0), 0);
        // "no permission: " is 15 characters long. Only this and the path are compared.
        EXPECT_EQ(ReasonForAnotherUser(slave).substr(0, 15 + slave.size()), "no permission: " + slave);
        close(master);
        return;
    }
    std::string dir = MakeTempDir("/tmp/station_no_permission_");
    ASSERT_FALSE(dir.empty());
    // The child without root needs search permission on the folder to reach the devices in it.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string grouped = dir + "/ttyGrouped", rootOnly = dir + "/ttyRootOnly";
    ASSERT_EQ(mknod(grouped.c_str(), S_IFCHR | 0660, makedev(1, 3)), 0);
    ASSERT_EQ(chown(grouped.c_str(), 0, 20), 0);
    // mknod's mode is cut by the umask, for example 0660 to 0640 under 022, so the group's write
    // bit is set again explicitly.
    ASSERT_EQ(chmod(grouped.c_str(), 0660), 0);
    ASSERT_EQ(mknod(rootOnly.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    std::string reason = ReasonForAnotherUser(grouped);
    // The group's name for id 20 and the user's name differ between systems, so both are captured,
    // and \1 and \2 demand the same names again in the usermod command.
    EXPECT_TRUE(std::regex_search(
        reason,
        std::regex("^no permission: " + grouped +
                   " belongs to group ([^ ;]+); add ([^ ]+) to it \\(usermod -aG \\1 \\2\\) and log in again$")))
        << reason;
    EXPECT_EQ(ReasonForAnotherUser(rootOnly), "no permission: " + rootOnly +
                                                  " is root's only (group root, mode 0600); a udev rule can give it "
                                                  "a group, see docs/hardware.md");
    RemoveTree(dir);
}

// A worker whose pipes have closed but which has not yet ended: the wait
// ends when it does, not at the end of the wait step.
TEST(StationWorkers, TheWaitEndsWhenTheLastWorkerEnds)
{
    StationCatchInterrupt();
    WorkerProcess worker;
    std::string error;
    // The shell closes its own stdout and stderr, then lives on for about 0.3 s, which opens the
    // gap between closed pipes and ended process.
    ASSERT_TRUE(StationStartWorker("/bin/sh", {"-c", "exec >&- 2>&-; sleep 0.3"}, &worker, &error)) << error;
    std::vector<OsHandle> pipes = {worker.output, worker.reports};
    // Runs until two ends have been reported, so the clock below starts with the pipes already
    // closed.
    for (int ended = 0; ended < 2;) {
        std::vector<PipeChunk> chunks;
        StationReadPipes(pipes, 1000, &chunks);
        for (const PipeChunk &chunk : chunks)
            ended += chunk.ended ? 1 : 0;
    }
    std::string how;
    int64_t start = StationMonotonicMs();
    // With no pipes to watch, only the worker's end can cut the 5000 ms wait short. A wait that
    // slept it out would take about 5000 ms and miss the 2000 ms bound below, while a prompt one
    // takes about 300. The time check keeps a worker that never ends from hanging the test.
    while (!StationWorkerEnded(worker, &how) && StationMonotonicMs() - start < 5000) {
        std::vector<PipeChunk> none;
        StationReadPipes({}, 5000, &none);
    }
    EXPECT_LT(StationMonotonicMs() - start, 2000);
    EXPECT_EQ(how, "exit status 0");
    StationClosePipe(&worker.input);
    StationClosePipe(&worker.output);
    StationClosePipe(&worker.reports);
}

}  // namespace
