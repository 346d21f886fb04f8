import { mount } from "../mount";
import { ImagesPage } from "../pages/images/images_page";

mount(<ImagesPage />);
