/*
 * Turns each window event into one line of text and appends it to a list, so a test can compare a
 * whole sequence of events with the strings it expects. The handlers differ only in their format,
 * and all of them need a valid widget, whose index they read.
 */
#pragma once

// A receiver that records every event as a line of text, the widget named
// by its index: "pressed 0 0 12 34" is a left press at (12, 34) in widget 0.
#include <cstdio>
#include <string>
#include <vector>

#include "gui/MainWindowEventInterface.h"
#include "gui/WidgetHandle.h"

class CRecorder : public CMainWindowEventInterface
{
public:
    std::vector<std::string> events;

    void OnRegionSelected(WidgetHandle* w, int minX, int minY, int maxX, int maxY) override
    {
        Add("region %d %d %d %d %d", w->index, minX, minY, maxX, maxY);
    }
    void OnPointPicked(WidgetHandle* w, int x, int y) override { Add("point %d %d %d", w->index, x, y); }
    void OnMousePressed(WidgetHandle* w, int button, int x, int y) override
    {
        Add("pressed %d %d %d %d", w->index, button, x, y);
    }
    void OnMouseReleased(WidgetHandle* w, int button, int x, int y) override
    {
        Add("released %d %d %d %d", w->index, button, x, y);
    }
    void OnMouseMoved(WidgetHandle* w, int x, int y) override { Add("moved %d %d %d", w->index, x, y); }
    // The key is printed as its character code, so 'a' in widget 0 gives "keydown 0 97".
    void OnKeyPressed(WidgetHandle* w, char key) override { Add("keydown %d %d", w->index, key); }
    void OnKeyReleased(WidgetHandle* w, char key) override { Add("keyup %d %d", w->index, key); }
    void OnButtonClicked(WidgetHandle* w) override { Add("clicked %d", w->index); }
    void OnValueChanged(WidgetHandle* w, int value) override { Add("value %d %d", w->index, value); }

    // Swapping empties the list as it is handed over, so the next call returns only events that
    // came after this one.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

private:
    template <typename... Args>
    void Add(const char* format, Args... args)
    {
        // The longest line, a region with five numbers of up to 11 characters each, takes 66
        // characters and fits; snprintf would cut anything longer.
        char line[128];
        std::snprintf(line, sizeof line, format, args...);
        events.push_back(line);
    }
};
