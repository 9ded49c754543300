/*
 * Runs one VarnCmd command line in-process: a new chip model is registered under an unused device
 * path, the front end is bound to the linked library, and stdout and virtual time are measured
 * around the call. The device is removed before the model behind it is destroyed.
 */
#include "frontend_on_sim.h"

#include "chip_sim_peer.h"
#include "commands.h"
#include "library_binding.h"
#include "platform_sim.h"
#include "test_support.h"

void BindSimulatedLibrary()
{
    gVarnLink = VarnLinkApi{OpenUart,          CloseUart,         SetUartSignal, BurnImg_Handle, GetUid_Handle,
                            GetMemData_Handle, FlashErase_Handle, SaveLog,       BreakFunc,      RegisterCall};
    gVarnLinkLibrary = nullptr;
}

SimCommandRun RunCommandOnSimChip(const ChipConfig &config, std::vector<std::string> args)
{
    static int nextDevice = 0;
    const std::string path = "/sim/varncmd" + std::to_string(nextDevice++);
    ChipModel *chip = ChipCreate(config);
    SimAddDevice(path.c_str(), ChipSimPeer(chip));
    args.insert(args.begin(), "VarnCmd");
    std::vector<char *> argv;
    for (std::string &arg : args) {
        // The path goes in before the address is taken, since assigning it may move the string's
        // buffer; args must stay unchanged while argv is in use.
        if (arg == "PORT")
            arg = path;
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    BindSimulatedLibrary();
    StdoutCapture capture;
    CaptureBegin(&capture);
    const uint64_t startUs = SimNowUs();
    const int32_t code = RunCommandLine(static_cast<int>(args.size()), argv.data());
    const uint64_t elapsedUs = SimNowUs() - startUs;
    SimCommandRun run{code, CaptureEnd(&capture), elapsedUs};
    SimRemoveDevice(path.c_str());
    ChipDestroy(chip);
    return run;
}
