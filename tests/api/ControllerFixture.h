/*
 * Each test starts with its own controller and ends by destroying it, while one shared log
 * collects what the controller and its players are asked to do. A test calls the exports, then
 * compares Take() with the expected calls in order.
 */
#pragma once

// Runs the exports against a controller whose players are FakePlayers.

#include "FakePlayer.h"
#include "api/ControllerInstance.h"
#include "api/Tsl3Controller.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <memory>

namespace TslTest {

class FakePlayerController final : public Tessaloop::Core::Tsl3Controller {
public:
    explicit FakePlayerController(std::shared_ptr<PlayerLog> log) : log_(std::move(log)) {}
    std::unique_ptr<Tessaloop::Core::IPlayer> CreatePlayer(int32_t deviceId) override
    {
        // The base class's result is dropped at once; the caller gets the fake.
        Tsl3Controller::CreatePlayer(deviceId);
        log_->calls.push_back("create " + std::to_string(deviceId));
        return std::make_unique<FakePlayer>(log_);
    }

private:
    std::shared_ptr<PlayerLog> log_;
};

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override { Tessaloop::Core::InstallController(std::make_unique<FakePlayerController>(log)); }
    void TearDown() override { Tessaloop::Core::DestroyController(); }

    // The calls made since the last Take().
    std::vector<std::string> Take()
    {
        std::vector<std::string> calls;
        // Swapping also empties the log, so setup calls can be discarded with a bare Take().
        calls.swap(log->calls);
        return calls;
    }

    std::shared_ptr<PlayerLog> log = std::make_shared<PlayerLog>();
};

}  // namespace TslTest
