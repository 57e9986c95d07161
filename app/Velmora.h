#pragma once

#include "gui/MainWindowEventInterface.h"
#include "gui/WidgetHandle.h"

#include <cstdint>

class CMainWindowInterface;
class CPixelImage;
class CUndistortion;
class CRectification;

// The demonstration: shows a stereo pair side by side, copied, undistorted,
// rectified, or rectified through maps with the undistortion folded in, as
// the two check boxes choose, with the processing time of each pair.
class CVelmora : public CMainWindowEventInterface
{
public:
    CVelmora();

    // The whole run: 0 after the window was closed, 1 if the images could
    // not be opened.
    int Execute();

    // The check boxes switch the mode for the next frame.
    void OnValueChanged(WidgetHandle* widget, int value) override;

    // One pair, left first, in the mode the two flags select.
    static void ProcessImages(bool undistort, bool rectify, CPixelImage* inputImages[2],
                              CPixelImage* outputImages[2], CUndistortion& undistortion,
                              CRectification& rectifyAndUndistort, CRectification& rectifyOnly);

    // The label texts for one processing time: "%.2f ms" and "%.2f fps".
    static void FormatTimes(uint32_t elapsedMicroseconds, char* timeText, char* rateText,
                            int textSize);

private:
    CMainWindowInterface* mainWindow;
    WidgetHandle* undistortCheckBox;
    WidgetHandle* rectifyCheckBox;
    bool undistortEnabled;
    bool rectifyEnabled;
};
