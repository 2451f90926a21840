#pragma once

#include <list>

#include "base/tasks.h"
#include "bridge/tools.h"

namespace tavik::bridge {

/// MCP on standard input and output, one message a line. Tool requests go to the desktop program, side by side;
/// everything else is answered here and at once.
class StdioServer {
public:
    StdioServer(Tools& tools, mcp::Surface surface);

    /// Returns when the client has hung up. What is still under way is cancelled with the server.
    Status serve();
    /// Whether the client has asked for more than a ping.
    bool was_greeted() const { return greeted_; }

private:
    struct PendingCall {
        Json id;
        std::stop_source cancel;
    };

    void receive(std::string_view line);
    void handle(mcp::JsonRpcRequest request);
    mcp::RpcResult<Json> answer_locally(const mcp::JsonRpcRequest& request);
    void forward(mcp::JsonRpcRequest request, bool typed_result);
    void cancel(const Json& id);
    void wait_for_last_answers();

    Tools& tools_;
    const mcp::Surface surface_;
    bool greeted_ = false;
    std::string version_;

    std::mutex mutex_;
    std::condition_variable call_ended_;
    std::list<PendingCall> pending_;
    TaskPool calls_;
};

}  // namespace tavik::bridge
