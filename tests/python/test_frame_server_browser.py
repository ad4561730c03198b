"""FrameServer's page in a real browser: Debian's Chromium, headless, driven by Selenium
through Debian's chromedriver (scripts/install-deps.sh python installs all three). The page
must show the newest published frame, pixel for pixel, and its number as it grows."""

import io
import os
import shutil

import numpy
import pytest
from PIL import Image

import mirelda_viewport
from conftest import MODULE

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"


@pytest.fixture(scope="module")
def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    assert os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER), \
        "Chromium and chromedriver are needed: bash scripts/install-deps.sh python"
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # sRGB as the screenshot's profile, so that its pixels are the frame's bytes.
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--force-color-profile=srgb", "--force-device-scale-factor=1", "--window-size=900,700"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    yield driver
    driver.quit()


def shown(browser):
    """The page's frame number and the pixels of its picture, as the browser drew them."""
    from selenium.webdriver.common.by import By
    number = browser.find_element(By.ID, "frame").text
    png = browser.find_element(By.ID, "view").screenshot_as_png
    with Image.open(io.BytesIO(png)) as image:
        return number, numpy.asarray(image.convert("RGB"))


def wait_for_frame(browser, number):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(browser, 20).until(lambda page: page.find_element(By.ID, "frame").text == str(number))


def test_the_page_shows_the_newest_frame_as_it_is_published(host, browser):
    capturer = mirelda_viewport.Capturer(MODULE)
    with mirelda_viewport.FrameServer() as server:
        for frame_of_the_scene in (0, 1, 7):
            host.scene("viewport", 320, 180, frame=frame_of_the_scene)
            frame = capturer.capture(max_size=320)
            number = server.publish(frame)
            if number == 1:
                browser.get(server.url)
            wait_for_frame(browser, number)

            shown_number, pixels = shown(browser)

            assert shown_number == str(number)
            expected = numpy.frombuffer(frame.pixels, dtype=numpy.uint8).reshape(180, 320, 3)
            assert pixels.shape == expected.shape
            # The browser draws the PNG as it is: no scaling, no colour conversion.
            assert numpy.abs(pixels.astype(int) - expected.astype(int)).max() <= 2
        assert "s old" in browser.find_element("id", "age").text
