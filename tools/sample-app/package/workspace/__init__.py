"""The sample workspace web app."""
