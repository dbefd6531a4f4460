// The machine service in this process over the kernel layer's test machine (test boards
// and the test driver, in manual time), serving at a socket in a directory of the test's
// own, and programs' clients of it, whose channels use lanes or their sockets alone. The service's threads and the clients' event threads
// run beside the test: a test waits for what they do with Eventually, bounded.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../kernel/fixture.h"
#include "machine/client.h"
#include "machine/place.h"
#include "machine/service.h"

namespace machinetest {

namespace io = plat::kernel::io;
using plat::machine::ServiceClient;

// Waits until `ready` holds, at most `seconds`: the service's threads and the client's
// event thread answer at once, so the bound is only reached when something is wrong.
inline bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
inline bool Eventually(const std::function<bool()>& ready, int seconds = 10) {
    return Eventually(ready, std::chrono::milliseconds(1000 * seconds));
}

// A directory of the test's own under the test temporary directory, private.
inline std::string PrivateDirectory(const std::string& name) {
    static std::atomic<int> n{0};
    std::string dir = testing::TempDir() + "/machine-" + name + "-" + std::to_string(::getpid()) + "-" +
                      std::to_string(n++);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

// Parameter: the clients' channels pass their calls through lanes (true) or their sockets.
class ServiceTest : public kt::KernelTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        kt::KernelTest::SetUp();
        start_boards(2);
        dir_ = PrivateDirectory("service");
        StartService();
    }

    void TearDown() override {
        clients_.clear();
        StopService();
        std::filesystem::remove_all(dir_);
        kt::KernelTest::TearDown();
    }

    void StartService(plat::machine::ServiceOptions options = {}) {
        options.directory = dir_;
        options.persist = true;
        service_ = std::make_unique<plat::machine::Service>(options);
        std::string error;
        ASSERT_TRUE(service_->listen(&error)) << error;
        runner_ = std::thread([this] { service_->run(); });
    }

    void StopService() {
        if (!service_) return;
        service_->stop();
        runner_.join();
        service_.reset();
    }

    ServiceClient& NewClient() {
        plat::machine::ClientOptions o;
        o.directory = dir_;
        o.start = false;
        o.timeout_ms = 5000;
        o.lanes = GetParam();
        clients_.push_back(std::make_unique<ServiceClient>(o));
        return *clients_.back();
    }

    io::File OpenThrough(ServiceClient& c, const char16_t* name = u"\\\\.\\KtDev1") {
        io::File f = 0;
        EXPECT_EQ(c.open(name, GENERIC_READ | GENERIC_WRITE, &f), STATUS_SUCCESS);
        return f;
    }

    plat::machine::Service::Counts Counts() { return service_->counts(); }

    std::string dir_;
    std::unique_ptr<plat::machine::Service> service_;
    std::thread runner_;
    std::vector<std::unique_ptr<ServiceClient>> clients_;
};

}  // namespace machinetest
