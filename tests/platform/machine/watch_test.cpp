// The service's watch over its runtime directory and socket: what counts as the place gone
// or replaced, what wakes the service at once and what only the periodic look finds, what
// leaves the place held, and that the socket the service removes at its end is only ever
// its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "machine/place.h"
#include "machine/watch.h"
#include "service_fixture.h"

namespace machinetest {
namespace {

using plat::machine::socket_path;

// A socket listening at `path` for the test; closed at its end.
struct Listener {
    explicit Listener(const std::string& path) {
        std::string error;
        fd = plat::machine::listen_socket(path, &error);
        EXPECT_GE(fd, 0) << error;
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void MakePrivate(const std::string& dir) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
}

TEST(PlaceWatch, TellsThePlaceGoneOrReplacedAndWakesAtOnceForWhatConcernsItAlone) {
    // `parent` holds the runtime directory `dir`; each change returns the path of a socket
    // it made in the service's place, if any.
    struct Case {
        const char* change;
        std::function<std::string(const std::string& parent, const std::string& dir)> make;
        bool wakes;  // inotify tells it at once; otherwise only the periodic look finds it
        bool held;   // the place is still the service's
    };
    const Case cases[] = {
        {"the directory removed",
         [](const std::string&, const std::string& dir) {
             std::filesystem::remove_all(dir);
             return std::string();
         },
         true, false},
        {"the directory moved away",
         [](const std::string& parent, const std::string& dir) {
             std::filesystem::rename(dir, parent + "/moved");
             return std::string();
         },
         true, false},
        {"the directory replaced by one of its name holding another service's socket",
         [](const std::string& parent, const std::string& dir) {
             MakePrivate(parent + "/new");
             { Listener other(socket_path(parent + "/new")); }
             std::filesystem::rename(dir, parent + "/moved");
             std::filesystem::rename(parent + "/new", dir);
             return socket_path(dir);
         },
         true, false},
        {"a folder above moved away",
         [](const std::string& parent, const std::string&) {
             std::filesystem::rename(parent, parent + "-moved");
             return std::string();
         },
         false, false},
        {"a folder above replaced, with a runtime directory of the same name",
         [](const std::string& parent, const std::string& dir) {
             std::filesystem::rename(parent, parent + "-moved");
             MakePrivate(dir);
             return std::string();
         },
         false, false},
        {"the socket removed",
         [](const std::string&, const std::string& dir) {
             ::unlink(socket_path(dir).c_str());
             return std::string();
         },
         true, false},
        {"the socket replaced by another service's",
         [](const std::string&, const std::string& dir) {
             { Listener other(socket_path(dir)); }
             return socket_path(dir);
         },
         true, false},
        {"the socket moved away",
         [](const std::string&, const std::string& dir) {
             std::filesystem::rename(socket_path(dir), dir + "/old.sock");
             return std::string();
         },
         true, false},
        {"another file moved onto the socket's name",
         [](const std::string&, const std::string& dir) {
             std::ofstream(dir + "/other") << "x";
             std::filesystem::rename(dir + "/other", socket_path(dir));
             return socket_path(dir);
         },
         true, false},
        {"other files made, moved and removed beside the socket",
         [](const std::string&, const std::string& dir) {
             std::ofstream(dir + "/named-object") << "x";
             std::filesystem::rename(dir + "/named-object", dir + "/renamed");
             std::filesystem::remove(dir + "/renamed");
             ::chmod(dir.c_str(), 0700);
             return std::string();
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string parent = PrivateDirectory("watch"), dir = parent + "/run";
        MakePrivate(dir);
        std::string others_socket;
        {
            Listener own(socket_path(dir));
            plat::machine::PlaceWatch watch;
            ASSERT_TRUE(watch.start(dir));
            ASSERT_GE(watch.descriptor(), 0) << "inotify is to be had here";
            EXPECT_TRUE(watch.held());
            EXPECT_FALSE(watch.take_events());

            others_socket = c.make(parent, dir);
            EXPECT_EQ(watch.take_events(), c.wakes);
            pollfd p{watch.descriptor(), POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 0), 0) << "every event was read";
            EXPECT_EQ(watch.held(), c.held);

            // At its end the service removes its own socket, and no other.
            watch.remove_socket();
            if (!others_socket.empty()) {
                EXPECT_TRUE(Exists(others_socket)) << "another's socket was removed";
            }
            if (c.held) {
                EXPECT_FALSE(Exists(socket_path(dir))) << "its own socket stayed";
            }
        }
        std::filesystem::remove_all(parent);
        std::filesystem::remove_all(parent + "-moved");
    }
}

}  // namespace
}  // namespace machinetest
