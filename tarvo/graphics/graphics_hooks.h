// Calls the device, graph and screen-mode code makes into graphics topics
// built later (draw settings, vertex batch, draw targets, fonts, masks,
// models, shaders and buffers, movies). Each does nothing in
// graphics_hooks.cpp until its topic is built; that topic then removes the
// entry there and defines the function itself.
#pragma once

#include <cstdint>

#include "tarvo/core/geometry.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/vertex_batch.h"

// Draw settings, vertex batch and draw targets.
// Steps of the initial device states that belong to the vertex batch:
// filling the constant parts of its buffers, and, at the end, applying the
// draw states with no texture and queueing the first point.
// Texture address mode of a stage in the draw settings (0 = not set).
// The matrices and the draw area of the draw settings sent to the device
// again (world, view, projection, screen centre; viewport and scissor).
// Kept around a device restart: view, projection and screen-centre matrices.

// Fonts.
int StartFontSystem();
int StopFontSystem();
int RecreateAllFonts();
int GetDefaultFontSettings(int* size, int* thickness);  // -1 without a default font
int SetDefaultFontSizeThickness(const char* face, int size, int thickness);  // face unused

// Masks, models and lights, shaders and buffers.
int ReleaseMaskSurfaces();
int RecreateMaskSurfaces();
int EndMaskScreens();
int ReleaseModelDeviceObjects();
int ReloadModelTextures();
int RestoreModelDeviceState();
int DeleteAllLights();
int ReleaseBufferDeviceObjects();
int RecreateBufferDeviceObjects();
int DeleteAllBuffersAndShaders();
int SetupProgrammableShaders();

// Movies (movie_graph.cpp).
int OpenMovieForGraph(const char* path, int* width, int* height, int* rightHalfAlpha,
                      int* ownDecoder);
int SetMovieFrameCallbackForGraph(int movie, int graph);
int CloseMovieOfGraph(int movie);
// Brings a movie graph up to date before it is drawn.
int AdvanceMovieOfGraph(int movie);
