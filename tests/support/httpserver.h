// A local web server (python3 -m http.server on 127.0.0.1, a free port) for a
// host folder, started by the object and always killed with it (also when an
// assertion ends the test early). Another server program may stand in: it is
// given the port and "--bind 127.0.0.1" as its arguments.
#pragma once
#include "support/host.h"
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>

class LocalHttpServer {
public:
    explicit LocalHttpServer(const std::string& dir, const std::string& program = "-m http.server")
        : m_pidFile(dir + "/http.pid") {
        std::string port;
        if (!host::Capture("python3 -c 'import socket;s=socket.socket();s.bind((\"127.0.0.1\",0));"
                           "print(s.getsockname()[1])'", &port))
            return;
        m_port = std::atoi(port.c_str());
        if (m_port <= 0) return;
        const std::string cmd = "cd " + host::Quote(dir) + " && (python3 " + program + " " + std::to_string(m_port) +
                                " --bind 127.0.0.1 >" + host::Quote(dir + "/http.log") + " 2>&1 </dev/null & echo $! > " +
                                host::Quote(m_pidFile) + ")";
        if (host::Run(cmd) != 0) return;
        m_started = true;
        for (int i = 0; i < 100; ++i) {
            if (host::Run("python3 -c 'import socket;socket.create_connection((\"127.0.0.1\"," + std::to_string(m_port) +
                          "),1)' 2>/dev/null") == 0) {
                m_ready = true;
                break;
            }
            Sleep(100);
        }
    }
    ~LocalHttpServer() {
        if (m_started) host::Run("[ -f " + host::Quote(m_pidFile) + " ] && kill $(cat " + host::Quote(m_pidFile) + ")");
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool ready() const { return m_ready; }
    // scheme://127.0.0.1:port/path
    std::wstring Url(const std::string& scheme, const std::string& path) const {
        const std::string u = scheme + "://127.0.0.1:" + std::to_string(m_port) + "/" + path;
        return std::wstring(u.begin(), u.end());
    }
private:
    std::string m_pidFile;
    int m_port = 0;
    bool m_started = false;
    bool m_ready = false;
};
