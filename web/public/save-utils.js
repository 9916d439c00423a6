// Suggested file names for saving: a classic script that publishes humanTimestamp globally.
(function (root) {
  'use strict';
  function pad(n) {
    return (n < 10 ? '0' : '') + n;
  }
  // The local date and time as YYYY-MM-DD_HH-MM-SS (no colons: they are awkward in file names).
  function humanTimestamp(date) {
    var d = date || new Date();
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + '_' +
      pad(d.getHours()) + '-' + pad(d.getMinutes()) + '-' + pad(d.getSeconds());
  }
  // The extension of a path (letters and digits after its last dot) in lower case, or the fallback.
  function fileExtension(path, fallback) {
    var m = /\.([A-Za-z0-9]+)$/.exec(String(path || '').trim());
    return m ? m[1].toLowerCase() : fallback;
  }
  function imageSaveName(date) {
    return 'screenshot-' + humanTimestamp(date) + '.png';
  }
  function videoSaveName(sourcePath, date) {
    return 'recording-' + humanTimestamp(date) + '.' + fileExtension(sourcePath, 'mp4');
  }
  root.humanTimestamp = humanTimestamp;
  root.nbSaveNames = { fileExtension: fileExtension, imageSaveName: imageSaveName, videoSaveName: videoSaveName };
})(typeof window !== 'undefined' ? window : globalThis);
