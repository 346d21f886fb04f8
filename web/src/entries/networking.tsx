import { mount } from "../mount";
import { NetworkingPage } from "../pages/networking/networking_page";

mount(<NetworkingPage />);
