// The front end's foundations work together on this machine: an SDL3 window
// with an OpenGL ES 3.0 context, Dear ImGui drawing through its SDL3 and
// OpenGL3 back ends, and an audio stream whose callback SDL keeps calling.
// Runs under the test rig's virtual X server with SDL's dummy audio driver.
#include <SDL3/SDL.h>
#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kWindowWidth = 320;
constexpr int kWindowHeight = 240;

struct Rgb {
    int r, g, b;
};

// Reads one pixel of the back buffer, in window coordinates (origin top left).
Rgb read_pixel(int x, int y) {
    std::array<uint8_t, 4> rgba{};
    glReadPixels(x, kWindowHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return {rgba[0], rgba[1], rgba[2]};
}

class GuiSmokeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) << SDL_GetError();
    }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(GuiSmokeTest, ImGuiDrawsThroughOpenGlEs3) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("Yantu GUI test", kWindowWidth, kWindowHeight, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_GL_MakeCurrent(window, context)) << SDL_GetError();

    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::strncmp(version, "OpenGL ES 3.", 12), 0) << "GL_VERSION is " << version;

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window, context));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 300 es"));

    // A red background and an opaque blue ImGui window at a known place: the
    // pixel outside it must stay red, the one inside must be ImGui's blue.
    for (int frame = 0; frame < 3; ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) ImGui_ImplSDL3_ProcessEvent(&event);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(40, 40));
        ImGui::SetNextWindowSize(ImVec2(160, 100));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 1.0f, 1.0f));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("Yantu");
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::Render();

        glViewport(0, 0, kWindowWidth, kWindowHeight);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << frame;
        if (frame < 2) SDL_GL_SwapWindow(window);
    }
    Rgb outside = read_pixel(10, 10);
    Rgb inside = read_pixel(180, 120);
    EXPECT_EQ(outside.r, 255);
    EXPECT_EQ(outside.g, 0);
    EXPECT_EQ(outside.b, 0);
    EXPECT_EQ(inside.r, 0);
    EXPECT_EQ(inside.g, 0);
    EXPECT_EQ(inside.b, 255);
    SDL_GL_SwapWindow(window);

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
}

struct AudioProbe {
    std::atomic<int> callbacks{0};
    std::vector<int32_t> silence = std::vector<int32_t>(4096, 0);
};

void SDLCALL feed_audio(void* userdata, SDL_AudioStream* stream, int additional_amount, int) {
    auto* probe = static_cast<AudioProbe*>(userdata);
    while (additional_amount > 0) {
        int bytes = std::min<int>(additional_amount, static_cast<int>(probe->silence.size() * sizeof(int32_t)));
        SDL_PutAudioStreamData(stream, probe->silence.data(), bytes);
        additional_amount -= bytes;
    }
    probe->callbacks.fetch_add(1);
}

TEST_F(GuiSmokeTest, DummyAudioStreamDeliversCallbacks) {
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    AudioProbe probe;
    SDL_AudioSpec spec{SDL_AUDIO_S32, 2, 48000};
    SDL_AudioStream* stream =
        SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, feed_audio, &probe);
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_ResumeAudioStreamDevice(stream)) << SDL_GetError();
    // The dummy device pulls at the real-time rate; a few pulls take tens of
    // milliseconds, the deadline only guards against a device that never does.
    const uint64_t deadline_ms = SDL_GetTicks() + 5000;
    while (probe.callbacks.load() < 3 && SDL_GetTicks() < deadline_ms) SDL_Delay(5);
    SDL_DestroyAudioStream(stream);
    EXPECT_GE(probe.callbacks.load(), 3);
}

}  // namespace
