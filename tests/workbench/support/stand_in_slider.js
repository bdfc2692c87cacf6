// A stand-in of the captcha vendor's browser script, for the tests of the captcha window: the
// page loads it from the address of the setting captcha.sdk_url in place of the vendor's.
// It draws a slider into the page's element: a blue track with a magenta knob (colours a test
// can find on the screen), a field to type into and a green link to a site elsewhere, as the
// vendor's terms would be. Dragging the knob to the end of the track hands RESULT to the page's
// verify callback, as the vendor's slider would. Along the way it tells the test's server what
// happened: "/shown" once drawn, "/focused" when the field takes the keyboard,
// "/typed?n=...&text=..." for each change of the field (numbered, since the requests may arrive
// in another order than they were sent), "/solved" once the page took the result.
window.initAliyunCaptcha = function (options) {
  var beacon = "BEACON";
  function tell(path) {
    fetch(beacon + path, { mode: "no-cors", cache: "no-store" }).catch(function () {});
  }

  var host = document.querySelector(options.element);
  var width = options.slideStyle.width, height = options.slideStyle.height;
  var track = document.createElement("div");
  track.style.cssText = "position:relative;width:" + width + "px;height:" + height + "px;background:#1565c0;";
  var knob = document.createElement("div");
  knob.style.cssText = "position:absolute;left:0;top:0;width:" + height + "px;height:" + height + "px;background:#ff00ff;";
  track.appendChild(knob);
  var field = document.createElement("input");
  field.id = "typed";
  field.style.cssText = "display:block;margin-top:8px;width:" + width + "px;font-size:14px;";
  field.addEventListener("focus", function () { tell("/focused"); });
  var changes = 0;
  field.addEventListener("input", function () {
    changes += 1;
    tell("/typed?n=" + changes + "&text=" + encodeURIComponent(field.value));
  });
  var link = document.createElement("a");
  link.href = "https://terms.vendor.example/captcha";
  link.style.cssText = "display:block;margin-top:8px;width:120px;height:20px;background:#00c853;";
  host.appendChild(track);
  host.appendChild(field);
  host.appendChild(link);

  var start = -1, left = 0, max = width - height;
  knob.addEventListener("mousedown", function (e) { start = e.clientX - left; e.preventDefault(); });
  document.addEventListener("mousemove", function (e) {
    if (start < 0) return;
    left = Math.max(0, Math.min(max, e.clientX - start));
    knob.style.left = left + "px";
  });
  document.addEventListener("mouseup", function () {
    if (start < 0) return;
    start = -1;
    if (left < max - 2) {
      left = 0;
      knob.style.left = "0px";
      return;
    }
    options.captchaVerifyCallback("RESULT").then(function (outcome) {
      if (outcome && outcome.captchaResult) tell("/solved");
    });
  });
  tell("/shown");
};
