// Sound inputs of the voice call and of sessions: the default input, the list
// and the choice stored.
#include "session/audio_input.h"
#include "session/tests/cm/cm_support.h"

namespace cm_test {
namespace {

using app::models::AudioInput;
using app::models::AudioInputs;

// For each row the test core is told whether loopback is supported and which inputs exist, a
// choice is stored, and the list and current input read back are compared, once for voice calls
// and once for sessions. With loopback, "System Sound" heads the list and is current when nothing
// is stored, so {"Mic"} becomes System Sound, Mic. Without it the devices are listed as given and
// an empty choice stays empty.
TEST(AudioInputs, LoopbackStoredAndDevices) {
  const struct {
    bool loopback;
    const char* stored;
    std::vector<std::string> devices;
    QStringList listed;
    QString current;
  } cases[] = {
      {true, "", {"Mic"}, {"System Sound", "Mic"}, "System Sound"},
      {true, "Mic", {"Mic"}, {"System Sound", "Mic"}, "Mic"},
      {false, "", {"Mic", "Line"}, {"Mic", "Line"}, ""},
      {false, "Line", {"Mic", "Line"}, {"Mic", "Line"}, "Line"},
      {false, "", {}, {}, ""},
  };
  CmWindow w;
  for (const auto& c : cases) {
    ASSERT_TRUE(standin_configure(json{{"answers",
                                        {{"main_audio_support_loopback", {{"value", c.loopback}}},
                                         {"main_get_sound_inputs", {{"value", c.devices}}}}}}
                                      .dump()
                                      .c_str()));
    for (bool isVoiceCall : {true, false}) {
      // Another device is stored first, so the row's value, even an empty one, has to replace
      // something.
      ASSERT_TRUE(runner_test::finished(AudioInput::setDevice(w.ctx, "x", true, isVoiceCall)));
      // The two uses are stored in different places: voice calls through a call of their own,
      // sessions in the "audio-input" option.
      ASSERT_TRUE(runner_test::finished(isVoiceCall ? w.ctx.bind().setVoiceCallInputDevice(true, c.stored)
                                                    : w.ctx.bind().mainSetOption("audio-input", c.stored)));
      const std::optional<AudioInputs> info =
          runner_test::await(AudioInput::getDevicesInfo(w.ctx, true, isVoiceCall));
      ASSERT_TRUE(info);
      EXPECT_EQ(info->devices, c.listed) << c.stored << " voice " << isVoiceCall;
      EXPECT_EQ(info->current, c.current) << c.stored << " voice " << isVoiceCall;
    }
  }
  // Choosing the default stores the empty text.
  ASSERT_TRUE(standin_configure(
      json{{"answers", {{"main_audio_support_loopback", {{"value", true}}}}}}.dump().c_str()));
  ASSERT_TRUE(runner_test::finished(AudioInput::setDevice(w.ctx, "System Sound", true, true)));
  const std::optional<QString> stored = runner_test::await(AudioInput::getAudioInput(w.ctx, true, true));
  // An optional without a value would not equal the empty text, so this also shows that the read
  // succeeded.
  EXPECT_EQ(stored, QString());
}

}  // namespace
}  // namespace cm_test
