// The fixed screens of the three views. `image` and `link` are ready markup
// fragments; which other fields are drawn as markup is decided by each view.

export class ButtonContent {
  constructor(text, action) {
    this.text = text
    this.action = action
    Object.freeze(this)
  }
}

export class ScreenContent {
  constructor({ title, body, image = '', changelog = [], link = '', buttons = null }) {
    this.title = title
    this.body = body
    this.image = image
    this.changelog = Object.freeze([...changelog])
    this.link = link
    this.buttons = buttons && Object.freeze({ left: buttons.left, right: buttons.right })
    Object.freeze(this)
  }
}

export const USER_MANUAL_URL = 'https://www.velmaudio.com/en/k7r-user-manual/'

// A photograph with its @2x twin for a display density of 2. The speaker's photographs are
// named; a picture that only decorates a screen's text has an empty name.
function photo(oneX, twoX, width, height, alt = 'K7R Speaker') {
  return (
    `<img class="screen-image" src="/images/${oneX}" srcset="/images/${twoX} 2x" ` +
    `width="${width}" height="${height}" alt="${alt}" draggable="false">`
  )
}

const close = new ButtonContent('CLOSE', 'close')
const back = new ButtonContent('BACK', 'back')
const next = new ButtonContent('NEXT', 'next')
const startAgain = new ButtonContent('START AGAIN', 'restart')
const previousView = new ButtonContent('BACK', 'previous_view')

// The instructions' steps by name, in the order they are shown: a step inserted here moves the
// positions of those after it, and STEP follows.
const STEPS = {
  welcome: new ScreenContent({
    title: 'WELCOME TO THE K7R FIRMWARE UPDATER',
    body: 'This will update your K7R Loudspeakers with firmware version \u2192 1.7',
    image: photo('K7R_WELCOME.png', 'K7R_WELCOME@2x.png', 284, 312),
    changelog: [
      'Auto stand-by mode can be disabled via front panel knob',
      'Improved behavior with very low signal levels',
    ],
    buttons: { left: close, right: next },
  }),
  connect: new ScreenContent({
    title: 'CONNECT YOUR SPEAKER TO UPDATE FIRMWARE',
    body: 'Use a USB-C cable to connect left speaker to your computer.',
    image: photo('K7R_USB_C.png', 'K7R_USB_C@2x.png', 284, 312),
    buttons: { left: back, right: next },
  }),
  firmwareMode: new ScreenContent({
    title: 'ENTER FIRMWARE MODE',
    body:
      'Unplug the power cable, then reconnect it while holding the power button until the ' +
      'VELM Audio logo pulses purple. Ensure you allow your operating system to access the USB device.',
    image: photo('K7R_ENTER_FW_MODE.png', 'K7R_ENTER_FW_MODE@2x.png', 284, 312),
    buttons: { left: back, right: next },
  }),
  start: new ScreenContent({
    title: 'START THE UPDATE',
    body: 'If VELM Audio logo pulses purple, click Detect to begin the update process.',
    image: photo('K7R_FW_MODE.png', 'K7R_FW_MODE@2x.png', 284, 312),
    buttons: { left: back, right: new ButtonContent('DETECT', 'detect') },
  }),
}
export const INSTRUCTION_STEPS = Object.freeze(Object.values(STEPS))
// Each step's position: STEP.connect, STEP.start, ...
export const STEP = Object.freeze(Object.fromEntries(Object.keys(STEPS).map((name, index) => [name, index])))

// Indexed by the number of detected speakers: none, one, several.
export const DETECTION_SCREENS = Object.freeze([
  new ScreenContent({
    title: 'NO SPEAKER DETECTED',
    body: 'Ensure your speakers are connected via USB-C and set to firmware mode.',
    image: photo('K7R_no_speaker.png', 'K7R_NO_SPEAKER@2x.png', 284, 312),
    buttons: { left: close, right: startAgain },
  }),
  new ScreenContent({
    title: 'SPEAKER DETECTED',
    body: 'The following device has been detected:',
    image: photo('K7R_START_UPDATE.png', 'K7R_START_UPDATE@2x.png', 284, 312),
    buttons: { left: previousView, right: new ButtonContent('UPDATE', 'update') },
  }),
  new ScreenContent({
    title: 'MULTIPLE SETS OF SPEAKERS DETECTED',
    body:
      'Only one set of speakers can be updated at a time.<br/><br/> ' +
      'Please disconnect all but one pair, then click Detect to continue.',
    image: photo('K7R_multiple_speakers.png', 'K7R_MULTIPLE_SPEAKERS@2x.png', 284, 312),
    buttons: { left: previousView, right: new ButtonContent('DETECT', 'detect') },
  }),
])

export const UPDATE_SCREENS = Object.freeze({
  progress: new ScreenContent({
    title: 'UPDATING...',
    body: 'Please wait while your speakers are updated.',
  }),
  success: new ScreenContent({
    title: 'UPDATE SUCCESSFUL',
    body: 'This application can be closed.',
    image: photo('K7R_SMILEY_GOLD.png', 'K7R_SMILEY_GOLD@2x.png', 284, 284, ''),
    link:
      `<a href="${USER_MANUAL_URL}" target="_blank" draggable="false">` +
      'Refer to the user manual for details on the new functionality.</a>',
    // The trailing blank of "CLOSE " collapses at the end of the label.
    buttons: { left: new ButtonContent('UPDATE ANOTHER SPEAKER', 'restart'), right: new ButtonContent('CLOSE ', 'close') },
  }),
  failure: new ScreenContent({
    title: 'SOMETHING WENT WRONG...',
    body: 'Please restart the update process.',
    // A vector drawing: one file serves every density; it is fitted into the box.
    image:
      '<img class="screen-image screen-image-fit" src="/images/Warning.svg" ' +
      'width="284" height="284" alt="" draggable="false">',
    buttons: { left: close, right: startAgain },
  }),
})
