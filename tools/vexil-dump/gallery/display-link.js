// The link to an event in the web display: the --display-url template with
// {folder}, {event}, {run}, {subrun} and {evt} filled, each value
// percent-encoded as one URL component. Shared by the gallery and the viewer.
function displayLink(template, fields) {
  return template.replace(/\{(folder|event|run|subrun|evt)\}/g, (whole, key) => {
    const value = fields[key];
    return value === null || value === undefined ? "" : encodeURIComponent(String(value));
  });
}
