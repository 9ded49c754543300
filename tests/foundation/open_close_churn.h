// Open/close churn: each port opened and closed over and over on a thread of
// its own, one signal change a round, while another thread calls BreakFunc
// on every handle number near the latest one handed out.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VarnLink.h"

// Sets a signal on an open port in the given round.
typedef void (*ChurnSignal)(PortHandle port, int round);

// How many of the rounds opened each port.
inline std::vector<int> ChurnWithBreakFunc(const std::vector<std::string> &paths, int rounds, ChurnSignal signal)
{
    const int ports = static_cast<int>(paths.size());
    std::atomic<bool> done(false);
    std::atomic<PortHandle> lastHandle(-1);
    std::vector<int> opened(ports, 0);
    std::vector<std::thread> churners;
    for (int k = 0; k < ports; k++) {
        churners.emplace_back([k, rounds, signal, &paths, &opened, &lastHandle] {
            for (int round = 0; round < rounds; round++) {
                PortHandle port = -1;
                if (OpenUart(paths[k].c_str(), &port) != 0)
                    continue;
                opened[k]++;
                lastHandle = port;
                signal(port, round);
                CloseUart(port);
            }
        });
    }
    std::thread stopper([&] {
        while (!done) {
            const PortHandle last = lastHandle;
            for (PortHandle port = last - ports; port <= last; port++)
                BreakFunc(port);
        }
    });
    for (std::thread &churner : churners)
        churner.join();
    done = true;
    stopper.join();
    return opened;
}
