// A black, pyramid-shaped mechanical metronome on a white ground, seen from the front: its tempo
// scale on the front face, a metal pendulum rod with a sliding weight leaning to the right, a
// winding key and a smaller knob standing out from its right side. Rendered by render_picture.sh.
#version 3.7;

global_settings {
    assumed_gamma 1.0
    max_trace_level 8
    radiosity { pretrace_start 0.08 pretrace_end 0.01 count 80 error_bound 0.6 recursion_limit 1 }
}

background { rgb 1 }

// A little to the right of straight ahead and a little above, as a photographer would stand. The
// icon (rendered with Icon=1) is square and frames the metronome more tightly.
#ifndef (Icon) #declare Icon = 0; #end
camera {
    location <14, 22, -68>
    look_at <0.9, #if (Icon) 12.9 #else 11.9 #end, 0>
    #if (Icon)
        right x
        angle 23.5
    #else
        right x * 146 / 245
        angle 17.0
    #end
}

// Light from the upper left, broad enough for soft shadows, and a dimmer fill from the right.
light_source {
    <-40, 70, -60> rgb 1.05
    area_light <12, 0, 0>, <0, 0, 12>, 6, 6 adaptive 1 jitter circular orient
}
light_source { <50, 30, -70> rgb 0.35 shadowless }

// The white ground, bright enough to be pure white away from the metronome's shadow.
plane {
    y, 0
    pigment { rgb 1 }
    finish { diffuse 0.75 ambient 0 emission 0.45 }
}
sky_sphere { pigment { rgb 1.2 } }

// A studio's dark surroundings, unseen by the camera but mirrored in the lacquer and the metal, so
// that they read as glossy black and as chrome.
box { <-200, -1, 60>, <200, 120, 61> pigment { rgb 0.05 } finish { ambient 0 diffuse 0 emission 0.05 } no_image no_shadow }
box { <-200, -1, -160>, <200, 120, -159> pigment { rgb 0.10 } finish { ambient 0 diffuse 0 emission 0.1 } no_image no_shadow }
box { <70, -1, -160>, <71, 120, 61> pigment { rgb 0.04 } finish { ambient 0 diffuse 0 emission 0.04 } no_image no_shadow }
// A softbox up on the left, for the long highlights along the edges.
box { <-90, 40, -80>, <-60, 110, 20> pigment { rgb 1 } finish { ambient 0 diffuse 0 emission 2.2 } no_image no_shadow }

#declare Lacquer = texture {
    pigment { rgb <0.012, 0.011, 0.010> }
    finish {
        ambient 0 diffuse 0.35
        specular 0.8 roughness 0.004
        reflection { 0.02, 0.16 fresnel on }
        conserve_energy
    }
}
#declare Chrome = texture {
    pigment { rgb <0.50, 0.51, 0.54> }
    finish { ambient 0 diffuse 0.45 specular 0.9 roughness 0.003 metallic reflection { 0.30 metallic } }
}
#declare Brass = texture {
    pigment { rgb <0.80, 0.62, 0.30> }
    finish { ambient 0 diffuse 0.35 specular 0.7 roughness 0.006 metallic reflection { 0.3 metallic } }
}
#declare Scale = texture {
    pigment { rgb <0.93, 0.86, 0.66> }
    finish { ambient 0 diffuse 0.75 specular 0.2 roughness 0.03 }
}

// The body: a square frustum, 10 wide and 9 deep at the foot, 3.4 by 2.8 at 21 high.
#declare H = 21;
#declare Sx = (5 - 1.7) / H;
#declare Sz = (4.5 - 1.4) / H;
#declare Body = intersection {
    box { <-5, 0, -4.5>, <5, H, 4.5> }
    plane { <1, Sx, 0>, 5 / vlength(<1, Sx, 0>) }
    plane { <-1, Sx, 0>, 5 / vlength(<1, Sx, 0>) }
    plane { <0, Sz, -1>, 4.5 / vlength(<0, Sz, 1>) }
    plane { <0, Sz, 1>, 4.5 / vlength(<0, Sz, 1>) }
}
// The pointed cap on top.
#declare Cap = intersection {
    box { <-1.7, H, -1.4>, <1.7, H + 2.6, 1.4> }
    plane { <1, 1.7 / 2.6, 0>, (1.7 + H * 1.7 / 2.6) / vlength(<1, 1.7 / 2.6, 0>) }
    plane { <-1, 1.7 / 2.6, 0>, (1.7 + H * 1.7 / 2.6) / vlength(<1, 1.7 / 2.6, 0>) }
    plane { <0, 1.4 / 2.6, -1>, (1.4 + H * 1.4 / 2.6) / vlength(<0, 1.4 / 2.6, 1>) }
    plane { <0, 1.4 / 2.6, 1>, (1.4 + H * 1.4 / 2.6) / vlength(<0, 1.4 / 2.6, 1>) }
}
// The front face's plane: z = -4.5 + Sz * y.
#macro FrontZ(Y) (-4.5 + Sz * (Y)) #end

// The plinth under the body.
#declare Plinth = union {
    box { <-5.6, 0, -5.1>, <5.6, 1.0, 5.1> }
    box { <-5.3, 1.0, -4.8>, <5.3, 1.3, 4.8> }
}

union {
    object { Body }
    object { Cap }
    object { Plinth }
    texture { Lacquer }
}

// The tempo scale: a cream strip set into the front face, with its ticks.
#declare ScaleBottom = 4.0;
#declare ScaleTop = 18.5;
union {
    box { <-0.62, ScaleBottom, -0.05>, <0.62, ScaleTop, 0.05> texture { Scale } }
    #declare I = 0;
    #while (I <= 38)
        #declare Y = ScaleBottom + 0.5 + I * (ScaleTop - ScaleBottom - 1.0) / 38;
        box {
            <-0.55, Y - 0.045, -0.08>, <(mod(I, 4) = 0 ? 0.05 : -0.22), Y + 0.045, -0.06>
            pigment { rgb <0.08, 0.06, 0.04> } finish { ambient 0 diffuse 0.6 }
        }
        #declare I = I + 1;
    #end
    rotate x * degrees(atan(Sz))
    translate <0, 0, FrontZ(ScaleBottom) - 0.02 - Sz * ScaleBottom>
    translate <0, 0, 0>
}
// The pivot housing at the foot of the scale.
cylinder { <0, 2.7, FrontZ(2.7) + 0.2>, <0, 2.7, FrontZ(2.7) - 0.35>, 0.55 texture { Brass } }

// The pendulum: a rod from the pivot up past the cap, leaning to the right, with its weight.
#declare Lean = -13;
union {
    cylinder { <0, 0, 0>, <0, 21.5, 0>, 0.17 }
    // The sliding weight: a small trapezoid block with a rounded nose.
    intersection {
        box { <-0.9, 10.8, -0.55>, <0.9, 12.4, 0.55> }
        plane { <1, -0.35, 0>, 0.9 / vlength(<1, -0.35, 0>) - 0.35 * 10.8 / vlength(<1, -0.35, 0>) }
        plane { <-1, -0.35, 0>, 0.9 / vlength(<1, -0.35, 0>) - 0.35 * 10.8 / vlength(<1, -0.35, 0>) }
    }
    texture { Chrome }
    rotate z * Lean
    translate <0, 2.7, FrontZ(2.7) - 0.5>
}

// The winding key on the right side, low down: a shaft and a flat butterfly grip.
#declare KeyY = 6.0;
#declare SideX = 5 - Sx * KeyY;
union {
    cylinder { <0, 0, 0>, <1.6, 0, 0>, 0.22 }
    union {
        sphere { <0, 0.75, 0>, 1 scale <0.18, 0.85, 0.95> }
        sphere { <0, -0.75, 0>, 1 scale <0.18, 0.85, 0.95> }
        cylinder { <-0.1, 0, 0>, <0.1, 0, 0>, 0.35 }
        translate <1.75, 0, 0>
    }
    texture { Brass }
    translate <SideX - 0.1, KeyY, 0.4>
}
// The smaller knob above it: the start and stop lever's grip.
#declare KnobY = 11.0;
union {
    cylinder { <0, 0, 0>, <0.9, 0, 0>, 0.12 }
    sphere { <1.0, 0, 0>, 0.32 }
    texture { Brass }
    translate <5 - Sx * KnobY - 0.1, KnobY, -0.6>
}
